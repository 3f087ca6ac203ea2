#include "app/ui/passphrase_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmora::ui {

TPassphraseDialog::TPassphraseDialog(const std::string& keyFile, bool offerKeyring, QWidget* parent)
    : QDialog(parent) {
    setObjectName("passphraseDialog");
    setWindowTitle(tr("Key passphrase"));
    auto* text = new QLabel(tr("The key file %1 is locked with a passphrase. Type it to log in "
                               "with the key.")
                                .arg(QString::fromStdString(keyFile)),
                            this);
    text->setObjectName("passphraseText");
    text->setWordWrap(true);
    passphrase_ = new QLineEdit(this);
    passphrase_->setObjectName("passphraseEdit");
    passphrase_->setEchoMode(QLineEdit::Password);
    passphrase_->setAccessibleName(tr("Passphrase"));
    text->setBuddy(passphrase_);
    remember_ = new QCheckBox(tr("&Remember in the keyring"), this);
    remember_->setObjectName("rememberPassphraseCheck");
    remember_->setToolTip(tr("The desktop's keyring keeps the passphrase for this site's key "
                             "file; the settings file never holds it."));
    remember_->setVisible(offerKeyring);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("passphraseOk");
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    cancel_->setObjectName("passphraseCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(passphrase_);
    layout->addWidget(remember_);
    layout->addWidget(buttons);
    // Room for a key file's path on a line or two.
    setMinimumWidth(440);
    passphrase_->setFocus();
}

bool AskKeyPassphrase(const std::string& keyFile, bool offerKeyring, std::string& passphrase,
                      bool& remember, QWidget* parent) {
    TPassphraseDialog dialog(keyFile, offerKeyring, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Bytes as typed: a passphrase is no text to be converted.
    passphrase = dialog.Passphrase()->text().toStdString();
    remember = offerKeyring && dialog.Remember()->isChecked();
    return true;
}

} // namespace pelmora::ui
