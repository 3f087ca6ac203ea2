// SFTP in the window, against a real sshd: the protocol chosen on the Setup page, the host
// key met for the first time or changed, and a key file locked with a passphrase.
#include "app/password_store.h"
#include "app/settings.h"
#include "app/settings_codec.h"
#include "app/site_settings.h"
#include "app/ui/host_key_dialog.h"
#include "app/ui/passphrase_dialog.h"
#include "tests/support/real_sshd.h"
#include "tests/ui/window_driver.h"
#include "toolkit/profile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace pelmora;
using namespace pelmora::testing;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Answers a modal dialog of type D whenever one appears, and counts them.
template <typename D>
class TDialogAnswer {
public:
    explicit TDialogAnswer(std::function<void(D*)> answer) {
        QObject::connect(&timer_, &QTimer::timeout, [this, answer = std::move(answer)] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++shown;
            if (const char* dir = std::getenv("PELMORA_SCREENSHOTS"))
                dialog->grab().toImage().save(QString(dir) + "/" +
                                              dialog->windowTitle().toLower().replace(' ', '_') +
                                              ".png");
            answer(dialog);
        });
        timer_.start(10);
    }
    int shown = 0;

private:
    QTimer timer_;
};

// What a host key dialog showed, answered with Trust when `trust` (and it offers it).
struct THostKeyAnswer : TDialogAnswer<ui::THostKeyDialog> {
    explicit THostKeyAnswer(bool trust)
        : TDialogAnswer([this, trust](ui::THostKeyDialog* d) {
              title = d->windowTitle().toStdString();
              heading = d->Heading()->text().toStdString();
              details = d->Details()->text().toStdString();
              offeredTrust = d->TrustButton() != nullptr;
              (trust && d->TrustButton() ? d->TrustButton() : d->CancelButton())->click();
          }) {}
    std::string title, heading, details;
    bool offeredTrust = false;
};

// Types `passphrase` into the passphrase dialog, ticks "Remember" when asked to, and
// presses OK (or Cancel when `cancel`).
struct TPassphraseAnswer : TDialogAnswer<ui::TPassphraseDialog> {
    TPassphraseAnswer(const std::string& passphrase, bool remember, bool cancel = false)
        : TDialogAnswer([this, passphrase, remember, cancel](ui::TPassphraseDialog* d) {
              rememberOffered = d->Remember()->isVisibleTo(d);
              if (cancel) {
                  d->CancelButton()->click();
                  return;
              }
              d->Passphrase()->setText(QString::fromStdString(passphrase));
              d->Remember()->setChecked(remember);
              d->OkButton()->click();
          }) {}
    bool rememberOffered = false;
};

// Each test has an sshd of its own, and a home (known_hosts, the usual key files) that is
// an empty temporary directory, without an agent.
class SftpWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME"))
            savedHome_ = home;
        if (const char* agent = std::getenv("SSH_AUTH_SOCK"))
            savedAgent_ = agent;
        ::unsetenv("PELMORA_PASSPHRASE");
        std::string why;
        ASSERT_TRUE(server.Start(why)) << why;
        ::setenv("HOME", tree.Dir("home").c_str(), 1);
        ::unsetenv("SSH_AUTH_SOCK");
        fs::create_directories(tree.Path("home/.ssh"));
        tree.File("site/index.html", "<h1>Home</h1>");
        tree.File("site/My Docs/Read Me.TXT", "notes");
    }
    void TearDown() override {
        window.reset();
        ::setenv("HOME", savedHome_.c_str(), 1);
        if (!savedAgent_.empty())
            ::setenv("SSH_AUTH_SOCK", savedAgent_.c_str(), 1);
    }

    // A window over a site that connects by SFTP and publishes at once; `extra` wins.
    void OpenWindow(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> settings = {"FTP.protocol=sftp",
                                             "FTP.server=127.0.0.1",
                                             "FTP.port=" + std::to_string(server.Port()),
                                             "FTP.userName=" + server.User(),
                                             "SFTP.keyFile=" + server.ClientKey(),
                                             "List.local=" + tree.Path("site"),
                                             "List.remote=" + server.SiteOnDisk(),
                                             "Options.load=1",
                                             "Options.compare=1",
                                             "Options.update=1",
                                             "Options.delete=1",
                                             "Options.timeout=20"};
        settings.insert(settings.end(), extra.begin(), extra.end());
        std::string why;
        ASSERT_TRUE(ConfigureSettings(ini, settings, why)) << why;
        window.reset();
        window = std::make_unique<TWindowFixture>(tree.Path("site"));
        window->Form.PasswordStore = &keyring;
        window->Form.UseSiteName("web");
        window->Form.FormCreate(ini);
    }

    void Connect() { Click(window->Find("connectBtn")); }
    void Disconnect() {
        ASSERT_TRUE(window->Form.engine.connected);
        Connect();
        ASSERT_FALSE(window->Form.engine.connected);
    }
    std::string Status() const { return window->Form.statusPanel.Caption(); }
    std::string StoredHostKey() const { return ReadSiteSettings(ini).connection.sftpHostKey; }
    bool Synced() const { return Snapshot(server.SiteOnDisk()) == Snapshot(tree.Path("site")); }

    TRealSshd server;
    TTempTree tree;
    TMemoryPasswordStore keyring;
    std::string ini = tree.Path("PELMORA.INI");
    std::unique_ptr<TWindowFixture> window;

private:
    std::string savedHome_;
    std::string savedAgent_;
};

} // namespace

// Cancel sends nothing and leaves the window as it was; Trust stores the key (the Setup
// field and the settings file) and the connect goes on to publish; the next connect asks
// nothing. The status bar tells the SSH session's security.
TEST_F(SftpWindow, AnUnknownHostKeyIsAskedCancelSendsNothingTrustStoresItAndPublishes) {
    OpenWindow();
    const std::string fingerprint = server.HostKeyFingerprint();
    const std::string name = "127.0.0.1:" + std::to_string(server.Port());
    {
        THostKeyAnswer cancel(false);
        Connect();
        EXPECT_EQ(cancel.shown, 1);
        EXPECT_EQ(cancel.title, "Unknown host key");
        EXPECT_TRUE(cancel.offeredTrust);
        EXPECT_TRUE(Has(cancel.heading, "The host key of " + name + " is not known"))
            << cancel.heading;
        EXPECT_TRUE(Has(cancel.details, "<td>ED25519</td>")) << cancel.details;
        EXPECT_TRUE(Has(cancel.details, "<tt>" + fingerprint + "</tt>")) << cancel.details;
    }
    EXPECT_FALSE(window->Form.engine.connected);
    EXPECT_TRUE(Has(Status(), "Host key for " + name + " is not trusted")) << Status();
    EXPECT_TRUE(fs::is_empty(server.SiteOnDisk()));
    // The server never saw a login.
    for (const char* word : {"Accepted", "Failed", "Postponed"})
        EXPECT_FALSE(Has(server.Log(), word)) << server.Log();
    EXPECT_EQ(StoredHostKey(), "");
    EXPECT_EQ(window->Find<QLineEdit>("hostKeyEdit")->text(), "");
    EXPECT_EQ(Enabled(*window), (TButtons{true, false, false, false, false, true}));

    {
        THostKeyAnswer trust(true);
        Connect();
        EXPECT_EQ(trust.shown, 1);
    }
    ASSERT_TRUE(window->Form.engine.connected) << Status();
    EXPECT_TRUE(Synced()) << Status();
    EXPECT_EQ(StoredHostKey(), fingerprint);
    EXPECT_EQ(window->Find<QLineEdit>("hostKeyEdit")->text().toStdString(), fingerprint);
    auto* security = window->Find<QLabel>("securityLbl");
    const std::string words = security->text().toStdString();
    EXPECT_TRUE(words.starts_with("Encrypted (SSH, ")) << words;
    EXPECT_TRUE(Has(words, "host key ED25519 " + fingerprint + ", logged in by key file " +
                               server.ClientKey()))
        << words;
    EXPECT_TRUE(window->Find<QLabel>("securityIcon")->isVisible());
    EXPECT_TRUE(window->Form.SessionSecured());

    Disconnect();
    tree.File("site/news.html", "news");
    {
        THostKeyAnswer none(false);
        Connect();
        EXPECT_EQ(none.shown, 0);
    }
    EXPECT_TRUE(window->Form.engine.connected) << Status();
    EXPECT_TRUE(Synced()) << Status();
}

// A key that is not the one trusted (or the one known_hosts names) is refused loudly:
// the dialog says it CHANGED, shows both fingerprints and offers no trust; nothing is
// published, and the stored key stays until the user clears it.
TEST_F(SftpWindow, AChangedHostKeyIsRefusedWithBothFingerprintsAndNothingIsPublished) {
    const std::string before = "SHA256:" + std::string(42, 'A') + "E";
    std::string knownElsewhere;
    {
        std::string out;
        ASSERT_TRUE(RunCommand("ssh-keygen -q -t ed25519 -N '' -f " + tree.Path("other"), out));
        std::ifstream in(tree.Path("other.pub"));
        std::string type, key;
        in >> type >> key;
        knownElsewhere = "[127.0.0.1]:" + std::to_string(server.Port()) + " " + type + " " + key;
    }
    struct TCase {
        const char* what;
        std::string hostKey;    // SFTP.hostKey
        std::string knownHosts; // the user's known_hosts
        std::string shownBefore;
    };
    const TCase cases[] = {
        {"trusted for the site", before, "", "<tt>" + before + "</tt>"},
        {"in known_hosts", "", knownElsewhere + "\n", "the one in ~/.ssh/known_hosts"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(tree.Path("home/.ssh/known_hosts")) << c.knownHosts;
        OpenWindow({"SFTP.hostKey=" + c.hostKey});
        {
            THostKeyAnswer answer(true);
            Connect();
            EXPECT_EQ(answer.shown, 1);
            EXPECT_EQ(answer.title, "Host key changed");
            EXPECT_FALSE(answer.offeredTrust);
            EXPECT_TRUE(Has(answer.heading, "has CHANGED")) << answer.heading;
            EXPECT_TRUE(Has(answer.details, "Trusted until now:</td><td>" + c.shownBefore))
                << answer.details;
            EXPECT_TRUE(Has(answer.details, server.HostKeyFingerprint())) << answer.details;
        }
        EXPECT_FALSE(window->Form.engine.connected);
        EXPECT_TRUE(Has(Status(), "has CHANGED")) << Status();
        EXPECT_TRUE(fs::is_empty(server.SiteOnDisk()));
        EXPECT_EQ(StoredHostKey(), c.hostKey);
        EXPECT_EQ(window->Find<QLineEdit>("hostKeyEdit")->text().toStdString(), c.hostKey);
        EXPECT_TRUE(window->Find("connectBtn")->isEnabled());
    }
    for (const char* word : {"Accepted", "Failed", "Postponed"})
        EXPECT_FALSE(Has(server.Log(), word)) << server.Log();
}

// A key file locked with a passphrase: asked once (with "Remember in the keyring", as a
// keyring answers), used for the login, kept in the keyring only when asked to; the next
// connect of the window, and with it remembered a new window, asks nothing. Cancel makes
// no connect at all.
TEST_F(SftpWindow, APassphraseIsAskedOnceUsedAndRememberedWhenAsked) {
    const std::string passphrase = "open sesame \xc3\xa9";
    const std::string key = tree.Path("locked_ed25519");
    {
        std::string out;
        ASSERT_TRUE(RunCommand("ssh-keygen -q -t ed25519 -N '" + passphrase + "' -f " + key, out));
        std::ifstream in(key + ".pub");
        std::ofstream(server.Dir() + "/authorized_keys", std::ios::app) << in.rdbuf();
    }
    const std::vector<std::string> settings = {"SFTP.keyFile=" + key,
                                               "SFTP.hostKey=" + server.HostKeyFingerprint()};
    const std::string entry = PassphraseKey("web", key);

    OpenWindow(settings);
    const std::string logBefore = server.Log();
    {
        TPassphraseAnswer cancel(passphrase, false, true);
        Connect();
        EXPECT_EQ(cancel.shown, 1);
    }
    EXPECT_FALSE(window->Form.engine.connected);
    EXPECT_TRUE(Has(Status(), "needs its passphrase")) << Status();
    EXPECT_EQ(server.Log(), logBefore);

    for (const bool remember : {false, true}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        keyring.entries.clear();
        OpenWindow(settings);
        {
            TPassphraseAnswer answer(passphrase, remember);
            Connect();
            EXPECT_EQ(answer.shown, 1);
            EXPECT_TRUE(answer.rememberOffered);
        }
        ASSERT_TRUE(window->Form.engine.connected) << Status();
        EXPECT_TRUE(Synced()) << Status();
        EXPECT_TRUE(Has(window->Find<QLabel>("securityLbl")->text().toStdString(),
                        "logged in by key file " + key));
        EXPECT_EQ(keyring.entries.count(entry), remember ? 1u : 0u);
        if (remember) {
            EXPECT_EQ(keyring.entries[entry], passphrase);
        }
        // Never in the settings file.
        std::ifstream file(ini);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_FALSE(Has(text, "sesame")) << text;

        Disconnect();
        {
            TPassphraseAnswer again(passphrase, remember);
            Connect();
            EXPECT_EQ(again.shown, 0);
        }
        EXPECT_TRUE(window->Form.engine.connected) << Status();
        Disconnect();

        OpenWindow(settings);
        {
            TPassphraseAnswer fresh(passphrase, false);
            Connect();
            EXPECT_EQ(fresh.shown, remember ? 0 : 1);
        }
        EXPECT_TRUE(window->Form.engine.connected) << Status();
        Disconnect();
        // The server's directory stays, with its owner: only what was published goes.
        for (const auto& published : fs::directory_iterator(server.SiteOnDisk()))
            fs::remove_all(published.path());
    }
}

// Choosing the protocol moves a port left at the old one's own (21, 22) and no other, and
// shows the fields that apply to it; what was chosen is saved on leaving the page.
TEST(SetupPage, TheProtocolSelectorMovesOnlyAPortLeftAtTheOldProtocolsOwn) {
    struct TCase {
        const char* from;
        long port;
        const char* to;
        long expected;
    };
    const TCase cases[] = {
        {"FTP", 21, "SFTP", 22},     {"SFTP", 22, "FTP", 21}, {"FTP", 2121, "SFTP", 2121},
        {"SFTP", 2222, "FTP", 2222}, {"FTP", 22, "SFTP", 22}, {"SFTP", 21, "FTP", 21},
        {"FTP", 21, "FTP", 21},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.port) + " -> " + c.to);
        TTempTree settings;
        const std::string ini = settings.Path("PELMORA.INI");
        std::string why;
        ASSERT_TRUE(ConfigureSettings(
            ini, {std::string("FTP.protocol=") + c.from, "FTP.port=" + std::to_string(c.port)},
            why))
            << why;
        TWindowFixture f;
        f.Form.FormCreate(ini);
        f.Window->TabSet()->setCurrentIndex(ui::TMainWindow::SetupPage);
        Pump(20);
        auto* combo = f.Find<QComboBox>("protocolCombo");
        auto* port = f.Find<QSpinBox>("ftpPortSpin");
        ASSERT_NE(combo, nullptr);
        // The site's own port is shown as stored, whatever its protocol.
        EXPECT_EQ(combo->currentText(), c.from);
        EXPECT_EQ(port->value(), c.port);
        const int index = combo->findText(c.to);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        EXPECT_EQ(port->value(), c.expected);
        const bool sftp = std::string(c.to) == "SFTP";
        for (const char* name : {"keyFileEdit", "keyFileBrowseBtn", "hostKeyEdit"})
            EXPECT_EQ(f.Find(name)->isVisible(), sftp) << name;
        for (const char* name : {"tlsCombo", "dataModeCombo", "trustedCertificateEdit"})
            EXPECT_EQ(f.Find(name)->isVisible(), !sftp) << name;
        if (const char* dir = std::getenv("PELMORA_SCREENSHOTS"))
            combo->parentWidget()->grab().toImage().save(QString(dir) + "/setup_page_" +
                                                         QString(c.to).toLower() + ".png");
        f.Window->TabSet()->setCurrentIndex(0);
        const TConnectionSettings stored = ReadSiteSettings(ini).connection;
        EXPECT_EQ(stored.protocol, sftp ? TProtocol::Sftp : TProtocol::Ftp);
        EXPECT_EQ(stored.port, c.expected);
    }
}

// The key file and the trusted host key typed on the page are saved as --configure saves
// them; a host key that is no fingerprint keeps the stored one and says so.
TEST(SetupPage, KeyFileAndHostKeyFieldsAreSavedAsConfigureSavesThem) {
    const std::string fingerprint = "SHA256:" + std::string(42, 'Q') + "E";
    TTempTree settings;
    const std::string ini = settings.Path("PELMORA.INI");
    std::string why;
    ASSERT_TRUE(ConfigureSettings(ini, {"FTP.protocol=sftp", "SFTP.hostKey=" + fingerprint}, why))
        << why;
    struct TCase {
        std::string typed, stored;
        bool refused;
    };
    const TCase cases[] = {
        {fingerprint.substr(7) + "=", fingerprint, false},
        {"", "", false},
        {"SHA256:short", fingerprint, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed);
        TWindowFixture f;
        f.Form.FormCreate(ini);
        EXPECT_EQ(f.Find<QLineEdit>("hostKeyEdit")->text().toStdString(), fingerprint);
        f.Form.setup.hostKeyEdit.SetText(c.typed);
        f.Form.setup.keyFileEdit.SetText("/home/web/.ssh/id site ");
        f.Form.SaveSettings();
        const TConnectionSettings stored = ReadSiteSettings(ini).connection;
        EXPECT_EQ(stored.sftpHostKey, c.stored);
        EXPECT_EQ(stored.sftpKeyFile, "/home/web/.ssh/id site ");
        EXPECT_EQ(f.Messages.size(), c.refused ? 1u : 0u);
        ASSERT_TRUE(ConfigureSettings(ini, {"SFTP.hostKey=" + fingerprint}, why)) << why;
    }
}
