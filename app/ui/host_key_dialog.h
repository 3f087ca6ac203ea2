#pragma once

#include "sync/remote_session.h"

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace pelmora::ui {

// Shown when the server's SSH host key is not accepted. An unknown key: where it comes
// from, its type and fingerprint, so the user can compare it with the one the host
// publishes before trusting it. A key that differs from the one trusted or known before:
// announced as a change, with the old and the new fingerprint, and no button trusts it;
// the user clears the trusted key on the Setup page deliberately.
class THostKeyDialog final : public QDialog {
    Q_OBJECT
public:
    // `trustedBefore`: the key trusted for the site until now, when the key changed (empty
    // when known_hosts held the old one).
    THostKeyDialog(const TServerHostKey& key, const std::string& trustedBefore,
                   QWidget* parent = nullptr);

    QLabel* Heading() const { return heading_; }
    // The key's facts, one a line.
    QLabel* Details() const { return details_; }
    // Null for a changed key.
    QPushButton* TrustButton() const { return trust_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    QLabel* heading_ = nullptr;
    QLabel* details_ = nullptr;
    QPushButton* trust_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally: true for "Trust this host key" (never for a changed key).
bool AskTrustHostKey(const TServerHostKey& key, const std::string& trustedBefore, QWidget* parent);

} // namespace pelmora::ui
