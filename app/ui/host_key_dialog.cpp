#include "app/ui/host_key_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace pelmora::ui {

namespace {

QString Field(const std::string& text) {
    return text.empty() ? QObject::tr("(not given)") : QString::fromStdString(text).toHtmlEscaped();
}

} // namespace

THostKeyDialog::THostKeyDialog(const TServerHostKey& key, const std::string& trustedBefore,
                               QWidget* parent)
    : QDialog(parent) {
    setObjectName("hostKeyDialog");
    setWindowTitle(key.changed ? tr("Host key changed") : tr("Unknown host key"));
    const QString server = Field(key.host + ":" + std::to_string(key.port));
    heading_ = new QLabel(this);
    heading_->setObjectName("hostKeyHeading");
    heading_->setWordWrap(true);
    heading_->setTextFormat(Qt::RichText);
    details_ = new QLabel(this);
    details_->setObjectName("hostKeyDetails");
    details_->setTextFormat(Qt::RichText);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(this);
    if (key.changed) {
        heading_->setText(
            tr("<b>The host key of %1 has CHANGED.</b><br>Someone may stand between you and "
               "the server, or the server has a new key. Nothing was sent to it.<br><br>Once "
               "you know why the key changed (ask the host), clear the trusted host key on the "
               "Setup page, or its line in ~/.ssh/known_hosts, and connect again.")
                .arg(server));
        const QString before = trustedBefore.empty()
                                   ? tr("the one in ~/.ssh/known_hosts")
                                   : QString("<tt>%1</tt>").arg(Field(trustedBefore));
        details_->setText(tr("<table>"
                             "<tr><td>Trusted until now:</td><td>%1</td></tr>"
                             "<tr><td>Now:</td><td>%2 <tt>%3</tt></td></tr>"
                             "</table>")
                              .arg(before, Field(key.type), Field(key.fingerprint)));
        cancel_ = buttons->addButton(QDialogButtonBox::Close);
    } else {
        heading_->setText(tr("<b>The host key of %1 is not known.</b><br>Compare its fingerprint "
                             "with the one your host publishes (ssh-keygen -lf on the server's "
                             "key) before you trust it.")
                              .arg(server));
        details_->setText(tr("<table>"
                             "<tr><td>Server:</td><td>%1</td></tr>"
                             "<tr><td>Key type:</td><td>%2</td></tr>"
                             "<tr><td>Fingerprint:</td><td><tt>%3</tt></td></tr>"
                             "</table>")
                              .arg(server, Field(key.type), Field(key.fingerprint)));
        trust_ = buttons->addButton(tr("&Trust this host key"), QDialogButtonBox::AcceptRole);
        trust_->setObjectName("trustHostKey");
        trust_->setAutoDefault(false);
        cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    }
    cancel_->setObjectName("cancelHostKey");
    // Enter cancels: trusting must be a choice, not a reflex.
    cancel_->setDefault(true);
    cancel_->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* icon = new QLabel(this);
    icon->setPixmap(style()
                        ->standardIcon(key.changed ? QStyle::SP_MessageBoxCritical
                                                   : QStyle::SP_MessageBoxWarning)
                        .pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->addWidget(heading_);
    text->addWidget(details_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

bool AskTrustHostKey(const TServerHostKey& key, const std::string& trustedBefore, QWidget* parent) {
    THostKeyDialog dialog(key, trustedBefore, parent);
    return dialog.exec() == QDialog::Accepted && !key.changed;
}

} // namespace pelmora::ui
