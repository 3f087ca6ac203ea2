// Key files locked with a passphrase: told apart from those in the clear, and a run nobody
// watches that has no passphrase for one skips it and says so.
#include "app/headless.h"
#include "app/password_store.h"
#include "sftp/ssh_key_file.h"
#include "tests/app/site_sync.h"
#include "tests/support/real_sshd.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string MakeKey(const TTempTree& tree, const std::string& name, const std::string& options) {
    const std::string path = tree.Path(name);
    std::string out;
    EXPECT_TRUE(RunCommand("ssh-keygen -q " + options + " -f " + path + " 2>&1", out)) << out;
    return path;
}

} // namespace

TEST(SshKeyFile, TellsAKeyLockedWithAPassphrase) {
    TTempTree tree;
    struct TCase {
        const char* what;
        std::string path;
        bool locked;
    };
    tree.File("garbage",
              "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n");
    tree.File("empty", "");
    const TCase cases[] = {
        {"ed25519 in the clear", MakeKey(tree, "plain_ed25519", "-t ed25519 -N ''"), false},
        {"ed25519 locked", MakeKey(tree, "locked_ed25519", "-t ed25519 -N 'pass word'"), true},
        {"ecdsa locked", MakeKey(tree, "locked_ecdsa", "-t ecdsa -N secret"), true},
        {"rsa PEM in the clear", MakeKey(tree, "plain_rsa", "-t rsa -b 2048 -m PEM -N ''"), false},
        {"rsa PEM locked", MakeKey(tree, "locked_rsa", "-t rsa -b 2048 -m PEM -N secret"), true},
        {"PKCS#8 locked", MakeKey(tree, "locked_p8", "-t rsa -b 2048 -m PKCS8 -N secret"), true},
        {"public half", tree.Path("plain_ed25519.pub"), false},
        {"no key", tree.Path("garbage"), false},
        {"empty", tree.Path("empty"), false},
        {"missing", tree.Path("missing"), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SshKeyNeedsPassphrase(c.path), c.locked) << c.what;
}

// Without a passphrase the locked key is skipped, and the failure says why; a wrong one
// is said to be wrong; PELMORA_PASSPHRASE opens it.
TEST(SftpPassphrase, ARunWithoutThePassphraseSkipsTheKeyAndSaysSo) {
    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    TTempTree tree;
    TRealSshd server;
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    ::setenv("HOME", tree.Dir("home").c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
    const std::string key = MakeKey(tree, "locked_ed25519", "-t ed25519 -N 'right one'");
    {
        std::ifstream in(key + ".pub");
        std::ofstream(server.Dir() + "/authorized_keys", std::ios::app) << in.rdbuf();
    }
    tree.File("site/index.html", "home");
    const std::string ini = tree.Path("PELMORA.INI");
    ASSERT_TRUE(ConfigureSettings(
        ini,
        {"FTP.protocol=sftp", "FTP.server=127.0.0.1", "FTP.port=" + std::to_string(server.Port()),
         "FTP.userName=" + server.User(), "FTP.password=not-it", "SFTP.keyFile=" + key,
         "SFTP.hostKey=" + server.HostKeyFingerprint(), "List.local=" + tree.Path("site"),
         "List.remote=" + server.SiteOnDisk(), "Options.timeout=20"},
        why))
        << why;
    struct TCase {
        const char* passphrase; // PELMORA_PASSPHRASE; null: unset
        std::string said;       // empty: the run succeeds
    };
    const TCase cases[] = {
        {nullptr, "tried key file locked_ed25519 (skipped: it is locked with a passphrase and "
                  "none was given; PELMORA_PASSPHRASE gives one), password"},
        {"wrong one", "tried key file locked_ed25519 (the passphrase did not open it), password"},
        {"right one", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.passphrase ? c.passphrase : "none");
        if (c.passphrase)
            ::setenv("PELMORA_PASSPHRASE", c.passphrase, 1);
        else
            ::unsetenv("PELMORA_PASSPHRASE");
        int status = -1;
        const std::string output = Sync(ini, status);
        if (c.said.empty()) {
            EXPECT_EQ(status, 0) << output;
            EXPECT_TRUE(Has(output, "logged in by key file " + key)) << output;
            EXPECT_EQ(Snapshot(server.SiteOnDisk()), Snapshot(tree.Path("site"))) << output;
        } else {
            EXPECT_NE(status, 0) << output;
            EXPECT_TRUE(Has(output, c.said)) << output;
            EXPECT_TRUE(fs::is_empty(server.SiteOnDisk())) << output;
        }
    }
    ::unsetenv("PELMORA_PASSPHRASE");
    // The passphrase the window remembered in the keyring opens the key of a headless run.
    {
        TMemoryPasswordStore store;
        store.entries[PassphraseKey(ini, key)] = "right one";
        THeadlessOptions options;
        options.passwordStore = &store;
        std::ostringstream out, err;
        EXPECT_EQ(RunHeadless(ini, options, out, err), 0) << out.str() << err.str();
        EXPECT_TRUE(Has(out.str() + err.str(), "logged in by key file " + key)) << out.str();
    }
    ::setenv("HOME", savedHome.c_str(), 1);
}
