// pelmora --watch against real FTP servers: each save published within seconds, a burst as
// one batch, new directories, renames, deletes on and off, a file changed on the server
// left alone, a server restarted while idle and while publishing, a full re-sync when
// events were lost, and Ctrl-C in the middle of a batch.
#include "app/headless.h"
#include "sync/local_watch.h"
#include "tests/app/site_sync.h"
#include "tests/app/watch_child.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/inotify.h>
#include <thread>

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// A site published from `tree`'s "site" to a real server with the watch's own settings:
// one second of quiet makes a batch.
struct TWatchedSite {
    explicit TWatchedSite(TRealServerKind kind, const std::vector<std::string>& extra = {})
        : server(kind) {
        std::string why;
        started = server.Start(why);
        EXPECT_TRUE(started) << why;
        site = tree.Dir("site");
        tree.File("site/index.html", "<h1>Home</h1>");
        tree.File("site/about.html", "<p>About</p>");
        tree.File("site/css/site.css", "body{}");
        std::vector<std::string> settings = {"Options.watchDelay=1"};
        settings.insert(settings.end(), extra.begin(), extra.end());
        ConfigureSiteSync(ini, site, server, settings);
    }
    fs::path Remote() const { return server.SiteOnDisk(); }
    bool Same() const { return SameTrees(site, Remote()); }
    // Starts the watch and waits for its first run to leave the server equal to the disk.
    std::unique_ptr<TWatchChild> Watch(std::vector<std::string> extra = {}) {
        auto child = std::make_unique<TWatchChild>(tree, PELMORA_BINARY, ini, extra);
        EXPECT_TRUE(child->Started());
        EXPECT_TRUE(child->WaitFor([&] {
            return child->Out().find("Summary:") != std::string::npos && Same();
        })) << child->Output();
        return child;
    }

    TTempTree tree;
    TRealFtpServer server;
    bool started = false;
    fs::path site;
    std::string ini = tree.Path("PELMORA.INI");
};

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A large file made beside the site and moved in whole, as a copy tool finishes one.
void MoveIn(const TTempTree& tree, const fs::path& file, size_t bytes, char fill) {
    const fs::path made = tree.Path("made.tmp");
    Write(made, std::string(bytes, fill));
    fs::rename(made, file);
}

} // namespace

TEST(Watch, SavesBurstsNewDirectoriesRenamesAndQuickEditsArePublished) {
    TWatchedSite s(TRealServerKind::Pyftpdlib);
    ASSERT_TRUE(s.started);
    const auto watch = s.Watch();
    ASSERT_TRUE(s.Same()) << watch->Output();
    ASSERT_TRUE(watch->BatchLines().empty()) << watch->Output();

    // One save: on the server within the quiet second and a few more.
    Write(s.site / "index.html", "<h1>Home, edited</h1>");
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 60)) << watch->Output();
    ASSERT_TRUE(watch->WaitFor([&] { return watch->BatchLines().size() == 1; }, 30));
    EXPECT_NE(watch->BatchLines()[0].find(" published 1 file ("), std::string::npos)
        << watch->Output();

    // A burst of 200 saves is one batch.
    for (int i = 0; i < 200; ++i)
        Write(s.site / "burst" / ("page " + std::to_string(i) + ".html"), std::to_string(i));
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 180)) << watch->Output();
    ASSERT_TRUE(watch->WaitFor([&] { return watch->BatchLines().size() == 2; }, 30));
    EXPECT_NE(watch->BatchLines()[1].find(" published 200 files ("), std::string::npos)
        << watch->Output();
    EXPECT_NE(watch->BatchLines()[1].find("created 1 directory"), std::string::npos)
        << watch->Output();

    // A new directory, with one inside it, and files in both.
    fs::create_directories(s.site / "New Dir" / "deeper");
    Write(s.site / "New Dir" / "a.html", "a");
    Write(s.site / "New Dir" / "deeper" / " b .html", "b");
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 60)) << watch->Output();

    // A rename with deletes on: the old name goes, the new one comes.
    fs::rename(s.site / "about.html", s.site / "About Us.html");
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 60)) << watch->Output();
    EXPECT_FALSE(fs::exists(s.Remote() / "about.html"));

    // Two edits within a second: the last one ends on the server.
    Write(s.site / "index.html", "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Write(s.site / "index.html", "second and last");
    EXPECT_TRUE(watch->WaitFor(
        [&] { return ReadFile((s.Remote() / "index.html").string()) == "second and last"; }, 60))
        << watch->Output();
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 30)) << watch->Output();

    // A directory deleted goes from the server, with what was in it.
    fs::remove_all(s.site / "New Dir");
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 60)) << watch->Output();
    EXPECT_EQ(watch->Err().find("failed"), std::string::npos) << watch->Output();

    // Deleting most of the site at once is refused, as in every run nobody watches.
    fs::remove_all(s.site / "burst");
    EXPECT_TRUE(watch->WaitFor(
        [&] { return watch->Err().find("Refused to delete 201 of ") != std::string::npos; }, 60))
        << watch->Output();
    EXPECT_TRUE(fs::exists(s.Remote() / "burst" / "page 0.html"));

    EXPECT_EQ(watch->StopWith(SIGINT), 130) << watch->Output();
    EXPECT_NE(watch->Err().find("Stopped by Ctrl-C"), std::string::npos) << watch->Output();
}

TEST(Watch, DeletesOffKeepTheServersFilesAndAFileChangedOnTheServerIsNotOverwritten) {
    TWatchedSite s(TRealServerKind::Vsftpd, {"Options.delete=0"});
    ASSERT_TRUE(s.started);
    const auto watch = s.Watch();

    fs::rename(s.site / "about.html", s.site / "moved.html");
    fs::remove(s.site / "css" / "site.css");
    EXPECT_TRUE(watch->WaitFor([&] { return fs::exists(s.Remote() / "moved.html"); }, 60))
        << watch->Output();
    ASSERT_TRUE(watch->WaitFor([&] { return watch->BatchLines().size() == 1; }, 30));
    EXPECT_TRUE(fs::exists(s.Remote() / "about.html"));
    EXPECT_TRUE(fs::exists(s.Remote() / "css" / "site.css"));
    EXPECT_EQ(watch->BatchLines()[0].find("deleted"), std::string::npos) << watch->Output();

    // Someone edits the page on the server; then the page is saved here: the server's copy
    // stays, and the batch says so as a failure.
    Write(s.Remote() / "index.html", "edited on the server, and longer");
    Write(s.site / "index.html", "edited here");
    ASSERT_TRUE(watch->WaitFor([&] { return watch->BatchLines().size() == 2; }, 60))
        << watch->Output();
    EXPECT_NE(watch->BatchLines()[1].find("; 1 failed"), std::string::npos) << watch->Output();
    EXPECT_NE(watch->Err().find("Not overwritten: /index.html (changed on the server"),
              std::string::npos)
        << watch->Output();
    EXPECT_EQ(ReadFile((s.Remote() / "index.html").string()), "edited on the server, and longer");

    EXPECT_EQ(watch->StopWith(SIGTERM), 143) << watch->Output();
    EXPECT_NE(watch->Err().find("Stopped by SIGTERM"), std::string::npos) << watch->Output();
}

TEST(Watch, AServerRestartedWhileIdleOrWhilePublishingTakesTheNextBatch) {
    TWatchedSite s(TRealServerKind::Pyftpdlib, {"Options.connections=1"});
    ASSERT_TRUE(s.started);
    const auto watch = s.Watch();
    std::string why;

    // While idle: the session is gone when the next change comes.
    ASSERT_TRUE(s.server.Restart(why)) << why;
    Write(s.site / "index.html", "<h1>After the restart</h1>");
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 120)) << watch->Output();

    // While publishing: a large file is on its way when the server goes.
    MoveIn(s.tree, s.site / "big.bin", 96 << 20, 'x');
    const auto arriving = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(s.Remote(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->file_size(ec) > (1u << 20))
                return true;
        return false;
    };
    ASSERT_TRUE(watch->WaitFor(arriving, 120)) << watch->Output();
    ASSERT_TRUE(s.server.Restart(why)) << why;
    Write(s.site / "after.html", "made while the server was away");
    EXPECT_TRUE(watch->WaitFor([&] { return s.Same(); }, 240)) << watch->Output();
    EXPECT_TRUE(watch->Running()) << watch->Output();
    EXPECT_EQ(watch->StopWith(SIGTERM), 143) << watch->Output();
}

TEST(Watch, CtrlCInTheMiddleOfABatchLeavesNoTemporaryFileAndExits130) {
    TWatchedSite s(TRealServerKind::Pyftpdlib, {"Options.connections=1"});
    ASSERT_TRUE(s.started);
    const auto watch = s.Watch({"-v"});
    MoveIn(s.tree, s.site / "big.bin", 256 << 20, 'y');
    const auto arriving = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(s.Remote(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->file_size(ec) > (4u << 20))
                return true;
        return false;
    };
    ASSERT_TRUE(watch->WaitFor(arriving, 120)) << watch->Output();
    EXPECT_EQ(watch->StopWith(SIGINT), 130) << watch->Output();
    // The server holds what it held before the batch: no page half sent, no temporary file.
    fs::remove(s.site / "big.bin");
    std::string names;
    for (const auto& [name, bytes] : Snapshot(s.Remote()))
        names += name + " (" + std::to_string(bytes.size()) + ")\n";
    EXPECT_TRUE(s.Same()) << names << watch->Output();
}

// Lost events (the kernel's queue ran over) are made good by a full re-sync: a file taken
// off the server behind the watch's back comes back, though nothing changed on the disk.
TEST(Watch, LostEventsBringAFullResync) {
    TWatchedSite s(TRealServerKind::Pyftpdlib);
    ASSERT_TRUE(s.started);
    TLocalWatch* watcher = nullptr;
    std::atomic<bool> watching = false;
    THeadlessOptions options;
    options.watch = true;
    options.watchStarted = [&](TLocalWatch& w) {
        watcher = &w;
        watching = true;
    };
    std::ofstream out(s.tree.Path("run.out")), err(s.tree.Path("run.err"));
    const auto said = [&] {
        return ReadFile(s.tree.Path("run.out")) + ReadFile(s.tree.Path("run.err"));
    };
    int status = -1;
    std::thread script([&] {
        const auto waitFor = [](const std::function<bool()>& done, int seconds) {
            for (int i = 0; i < seconds * 20 && !done(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return done();
        };
        EXPECT_TRUE(waitFor([&] { return watching && s.Same(); }, 120)) << said();
        fs::remove(s.Remote() / "about.html");
        // An overflow, as the kernel reports it, handed to the watcher on its own thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
            alignas(inotify_event) char event[sizeof(inotify_event)] = {};
            inotify_event overflow{};
            overflow.wd = -1;
            overflow.mask = IN_Q_OVERFLOW;
            std::memcpy(event, &overflow, sizeof overflow);
            watcher->Feed(event, sizeof event);
        });
        EXPECT_TRUE(waitFor([&] { return fs::exists(s.Remote() / "about.html"); }, 120)) << said();
        EXPECT_TRUE(waitFor(
            [&] { return said().find("full re-sync: published 1 file") != std::string::npos; }, 30))
            << said();
        ::kill(::getpid(), SIGTERM);
    });
    status = RunHeadless(s.ini, options, out, err);
    script.join();
    out.flush();
    err.flush();
    EXPECT_EQ(status, 143) << said();
    EXPECT_TRUE(s.Same()) << said();
}
