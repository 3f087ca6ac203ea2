// What a run does when the SFTP server misbehaves, against the scriptable server of
// sftp_fault_server.py: each fault fails what it touches in plain words and the run
// exits non-zero, never says it completed while the server differs, deletes nothing the
// disk has, and never leaves a part of a file under a page's name.

#include "app/site_settings.h"
#include "sftp/sftp.h"
#include "sync/temporary_names.h"
#include "tests/app/site_sync.h"
#include "tests/sftp/fault_sftp_server.h"
#include "tests/support/temp_tree.h"
#include "toolkit/messages.h"
#include "toolkit/tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

// Each test runs as a user whose home is a temporary directory with nothing in it,
// without an agent.
class SftpFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME"))
            savedHome_ = home;
        if (const char* agent = std::getenv("SSH_AUTH_SOCK"))
            savedAgent_ = agent;
        ::setenv("HOME", tree.Dir("home").c_str(), 1);
        ::unsetenv("SSH_AUTH_SOCK");
    }
    void TearDown() override {
        ::setenv("HOME", savedHome_.c_str(), 1);
        if (!savedAgent_.empty())
            ::setenv("SSH_AUTH_SOCK", savedAgent_.c_str(), 1);
    }

    std::string Configure(const TFaultSftpServer& server, const fs::path& site,
                          const std::vector<std::string>& extra = {}) {
        const std::string ini = tree.Path("PELMORA.INI");
        std::vector<std::string> settings = {"FTP.protocol=sftp",
                                             "FTP.server=127.0.0.1",
                                             "FTP.port=" + std::to_string(server.Port()),
                                             "FTP.userName=web",
                                             "SFTP.keyFile=" + server.ClientKey(),
                                             "SFTP.hostKey=" + server.HostKeyFingerprint(),
                                             "List.local=" + site.string(),
                                             "List.remote=" + server.SiteRemote(),
                                             "Options.load=1",
                                             "Options.compare=1",
                                             "Options.update=1",
                                             "Options.delete=1",
                                             "Options.exit=1",
                                             "Options.timeout=20"};
        settings.insert(settings.end(), extra.begin(), extra.end());
        std::string why;
        EXPECT_TRUE(ConfigureSettings(ini, settings, why)) << why;
        return ini;
    }

    TTempTree tree;

private:
    std::string savedHome_;
    std::string savedAgent_;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

TEST_F(SftpFaults, EachFaultFailsWhatItTouchesAndNothingIsLost) {
    struct TCase {
        std::vector<std::string> faults;
        bool succeeds;
        std::string said; // in the run's output
        // The pages the server had keep their old copies: the new ones never took their
        // names, and the old ones were never deleted for them.
        bool pagesStay = false;
    };
    const std::vector<TCase> cases = {
        // The server offers posix-rename: refreshes replace in one step, nothing to say.
        {{}, true, ""},
        // It does not: the run says so, once, and still ends equal.
        {{"no-posix-rename"},
         true,
         "Replacing files: this server cannot replace a file in one step"},
        {{"refuse-rename"}, false, "Permission denied", true},
        {{"no-posix-rename", "refuse-rename"}, false, "Permission denied", true},
        {{"refuse-setstat"}, true, ""},
        // An answer for another request: whether the rename happened is unknown.
        {{"garble-posix-rename"}, false, "the server's answer to the rename made no sense", true},
        {{"cut-upload=400000"}, false, "the connection was lost"},
        {{"slow=0.02"}, true, ""},
        {{"deny-dir=site/private"}, false, "Permission denied"},
    };
    // The disk: a page refreshed, one new, one in the directory some servers deny, one
    // big enough to be cut in the middle; the server also holds a file the disk lacks.
    const fs::path site = tree.Dir("site");
    tree.File("site/index.html", "<h1>New home</h1>");
    tree.File("site/about.html", "about us");
    tree.File("site/private/secret.html", "new secret");
    std::string big(1200 * 1000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 1001) & 0xff);
    tree.File("site/big.bin", big);
    const std::map<std::string, std::string> before = {
        {"index.html", "<h1>Old home page</h1>"},
        {"private/secret.html", "old secret!"},
        {"stale.html", "stale"},
    };
    const std::map<std::string, std::string> disk = Snapshot(site);

    for (const TCase& c : cases) {
        std::string faults;
        for (const std::string& fault : c.faults)
            faults += fault + " ";
        SCOPED_TRACE(faults.empty() ? "no fault" : faults);
        TFaultSftpServer server;
        std::string why;
        ASSERT_TRUE(server.Start(c.faults, why)) << why;
        for (const auto& [name, text] : before) {
            fs::create_directories(fs::path(server.SiteOnDisk() + "/" + name).parent_path());
            std::ofstream(server.SiteOnDisk() + "/" + name, std::ios::binary) << text;
        }
        const std::string ini = Configure(server, site);
        int status = -1;
        const std::string output = Sync(ini, status);
        const std::map<std::string, std::string> after = Snapshot(server.SiteOnDisk());

        if (c.succeeds) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_TRUE(after == disk) << output;
        } else {
            EXPECT_NE(status, 0) << output;
            EXPECT_FALSE(after == disk) << output;
            EXPECT_EQ(output.find("Complete"), std::string::npos) << output;
        }
        if (!c.said.empty()) {
            EXPECT_NE(output.find(c.said), std::string::npos) << output;
        }
        // Said once, where the server has no rename that replaces.
        const bool oneStep =
            std::find(c.faults.begin(), c.faults.end(), "no-posix-rename") == c.faults.end();
        EXPECT_EQ(Count(output, "Replacing files: this server cannot replace a file in one step"),
                  oneStep ? 0u : 1u)
            << output;
        if (c.pagesStay) {
            EXPECT_EQ(after.at("index.html"), before.at("index.html")) << output;
        }
        // Nothing the disk has was deleted; every name holds a whole old or new copy; a
        // temporary file is never a page.
        for (const auto& [name, text] : before) {
            if (disk.contains(name)) {
                EXPECT_TRUE(after.contains(name)) << name << "\n" << output;
            }
        }
        for (const auto& [name, text] : after) {
            if (IsTemporaryName(fs::path(name).filename().string()))
                continue;
            const bool old = before.contains(name) && before.at(name) == text;
            const bool current = disk.contains(name) && disk.at(name) == text;
            EXPECT_TRUE(old || current) << name << " holds " << text.size() << " bytes\n" << output;
        }

        // A connection that was cut: the next run completes the site.
        if (!c.succeeds && c.faults.front().starts_with("cut-upload")) {
            const std::string again = Sync(ini, status);
            EXPECT_EQ(status, 0) << again;
            EXPECT_TRUE(Snapshot(server.SiteOnDisk()) == disk) << again;
        }
    }
}

namespace {

TConnectionSettings SettingsFor(const TFaultSftpServer& server) {
    TConnectionSettings settings;
    settings.protocol = TProtocol::Sftp;
    settings.host = "127.0.0.1";
    settings.port = server.Port();
    settings.user = "web";
    settings.sftpKeyFile = server.ClientKey();
    settings.sftpHostKey = server.HostKeyFingerprint();
    return settings;
}

bool Ended(const TSftp& sftp) {
    return WaitUntil([&] { return !sftp.Running(); }, GetTickCount() + 60000);
}

} // namespace

// A server that never ends a listing: the listing stops at the cap with a clear error, and
// the connection goes on. The cap is MaxListedNames; the test sets a lower one as a caller
// may.
TEST_F(SftpFaults, AnEndlessListingStopsAtTheCap) {
    TFaultSftpServer server;
    std::string why;
    ASSERT_TRUE(server.Start({"endless-dir=site"}, why)) << why;
    TSftp sftp;
    sftp.Connect(SettingsFor(server));
    ASSERT_TRUE(Ended(sftp));
    ASSERT_EQ(sftp.State(), TSftpState::Done) << sftp.ErrorText();
    EXPECT_TRUE(sftp.RenameReplaces());

    sftp.listingNameCap = 5000;
    sftp.List("/site");
    ASSERT_TRUE(Ended(sftp));
    EXPECT_EQ(sftp.State(), TSftpState::Failed);
    EXPECT_EQ(sftp.ErrorText(),
              "Could not list /site: the server lists more than 5000 names in it");
    EXPECT_TRUE(sftp.Entries().empty());

    // The same connection lists on.
    sftp.List("/");
    ASSERT_TRUE(Ended(sftp));
    EXPECT_EQ(sftp.State(), TSftpState::Done) << sftp.ErrorText();
    ASSERT_EQ(sftp.Entries().size(), 1u);
    EXPECT_EQ(sftp.Entries().front().name, "site");
}

// A server's name is looked up beside the event loop, so a slow resolver holds up
// nothing: Connect returns before the answer, and the login goes on from it. A
// connection dropped while its look-up runs is not told of it.
TEST_F(SftpFaults, ANameIsLookedUpWithoutHoldingTheLoop) {
    TFaultSftpServer server;
    std::string why;
    ASSERT_TRUE(server.Start({}, why)) << why;
    TConnectionSettings settings = SettingsFor(server);
    settings.host = "localhost";
    {
        TSftp dropped;
        dropped.Connect(settings);
    }
    TSftp sftp;
    sftp.Connect(settings);
    EXPECT_TRUE(sftp.Running());
    EXPECT_FALSE(sftp.Connected());
    ASSERT_TRUE(Ended(sftp));
    EXPECT_EQ(sftp.State(), TSftpState::Done) << sftp.ErrorText();
    EXPECT_TRUE(sftp.LoggedIn());
}
