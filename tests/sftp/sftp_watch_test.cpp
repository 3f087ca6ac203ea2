// pelmora --watch over SFTP, against OpenSSH's sshd: the same watch as over FTP, through
// the one remote interface.
#include "app/settings.h"
#include "tests/app/watch_child.h"
#include "tests/support/real_sshd.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

TEST(SftpWatch, SavesNewDirectoriesAndDeletesArePublished) {
    TRealSshd server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    TTempTree tree;
    // A home of the test's own: no known_hosts, no agent, no usual key files. The child
    // takes it from the environment.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", tree.Dir("home").c_str(), 1);
    struct TRestore {
        std::string home;
        ~TRestore() { ::setenv("HOME", home.c_str(), 1); }
    } restore{savedHome};

    const fs::path site = tree.Dir("site");
    tree.File("site/index.html", "<h1>Home</h1>");
    tree.File("site/old.html", "old");
    const fs::path remote = server.SiteOnDisk();
    const std::string ini = tree.Path("PELMORA.INI");
    ASSERT_TRUE(ConfigureSettings(
        ini,
        {"FTP.protocol=sftp", "FTP.server=127.0.0.1", "FTP.port=" + std::to_string(server.Port()),
         "FTP.userName=" + server.User(), "SFTP.keyFile=" + server.ClientKey(),
         "SFTP.hostKey=" + server.HostKeyFingerprint(), "List.local=" + site.string(),
         "List.remote=" + remote.string(), "Options.delete=1", "Options.timeout=20",
         "Options.watchDelay=1"},
        why))
        << why;
    // The server's tree without what sshd keeps beside the site.
    const auto same = [&] {
        auto files = Snapshot(remote);
        files.erase("elsewhere");
        return files == Snapshot(site);
    };
    TWatchChild watch(tree, PELMORA_BINARY, ini);
    ASSERT_TRUE(watch.WaitFor([&] { return watch.Out().find("Summary:") != std::string::npos; }))
        << watch.Output();
    ASSERT_TRUE(same()) << watch.Output();

    std::ofstream(site / "index.html", std::ios::trunc) << "<h1>Home, edited</h1>";
    fs::create_directories(site / "blog" / "2026");
    std::ofstream(site / "blog" / "2026" / "first post.html") << "post";
    fs::remove(site / "old.html");
    EXPECT_TRUE(watch.WaitFor(same, 120)) << watch.Output();
    EXPECT_TRUE(watch.WaitFor([&] { return !watch.BatchLines().empty(); }, 30)) << watch.Output();
    EXPECT_EQ(watch.StopWith(SIGTERM), 143) << watch.Output();
}
