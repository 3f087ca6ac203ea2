#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pelmora::ui {

// Asks for the passphrase of an SSH key file, and whether the desktop's keyring is to
// keep it (offered only where a keyring answers).
class TPassphraseDialog final : public QDialog {
    Q_OBJECT
public:
    TPassphraseDialog(const std::string& keyFile, bool offerKeyring, QWidget* parent = nullptr);

    QLineEdit* Passphrase() const { return passphrase_; }
    QCheckBox* Remember() const { return remember_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QLineEdit* passphrase_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally: false when cancelled.
bool AskKeyPassphrase(const std::string& keyFile, bool offerKeyring, std::string& passphrase,
                      bool& remember, QWidget* parent);

} // namespace pelmora::ui
