/*
 * Sends what the user typed as one GET request and closes only on the exact acknowledgement.
 * accept() builds the address, turns Ok off and starts the request; handleFinished() judges the
 * answer and either closes the dialog or calls error(), which turns Ok on again. The state of the
 * Ok button is thus the record of a message under way.
 */
#include "app/feedbackdialog.h"
#include "platform/applog.h"
#include "database/versions.h"
#include "app/makerserver.h"
#include "platform/prompter.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

const QString FeedbackDialog::acknowledgement = QStringLiteral("Thanks!");

FeedbackDialog::FeedbackDialog()
    : messageEdit(new QPlainTextEdit(this)),
      emailEdit(new QLineEdit(this)),
      messageLabel(new QLabel(tr("Message:"), this)),
      emailLabel(new QLabel(tr("Email address (optional):"), this)),
      versionLabel(new QLabel(tr("Version: %1").arg(programVersion), this))
{
    messageEdit->setObjectName(QStringLiteral("messageEdit"));
    emailEdit->setObjectName(QStringLiteral("emailEdit"));
    versionLabel->setStyleSheet(QStringLiteral("QLabel { color : gray; }"));

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(messageLabel);
    top->addWidget(versionLabel, 1, Qt::AlignRight);
    layout->addLayout(top);
    layout->addWidget(messageEdit);
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(emailLabel);
    emailRow->addWidget(emailEdit);
    layout->addLayout(emailRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(buttons);
    okButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &FeedbackDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FeedbackDialog::reject);

    setWindowTitle(tr("Feedback"));
    setModal(false);
}

// Both texts go into the template in one arg() call, so a "%2" typed in the message is kept and
// not replaced by the version.
QUrl FeedbackDialog::requestAddress(const QString& message, const QString& email)
{
    QUrl url = MakerServer::pageAddress(QStringLiteral("/feedback.php"));
    if (url.isEmpty())
        return url;
    // Every byte but the unreserved ones is encoded, so "&", "=", "+" and "%" in the text
    // reach the server as typed.
    const QString feedback = QStringLiteral("%1 \nVersion: %2").arg(message, programVersion);
    // A message "a&b" becomes "feedback=a%26b%20%0AVersion%3A%20" and the version; only the "&"
    // before "email" still separates items.
    const QByteArray query = "feedback=" + QUrl::toPercentEncoding(feedback) + "&email=" + QUrl::toPercentEncoding(email);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void FeedbackDialog::accept()
{
    qCDebug(lcApp).noquote() << "FeedbackDialog::accept()";
    if (!okButton->isEnabled())
        return; // the message before is still on its way
    const QUrl url = requestAddress(messageEdit->toPlainText(), emailEdit->text());
    if (url.isEmpty()) {
        qCWarning(lcApp) << "No feedback server is configured.";
        error();
        return;
    }
    // One message at a time: Ok stays off until the server has answered.
    okButton->setEnabled(false);
    // Each message gets its own manager, which handleFinished() deletes together with the reply.
    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &FeedbackDialog::handleFinished);
    QNetworkRequest request(url);
    // A stalled transfer is aborted after 30 seconds and still ends in finished(), so Ok cannot
    // stay off for good.
    request.setTransferTimeout(30000);
    manager->get(request);
}

void FeedbackDialog::handleFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    // The manager is still emitting the signal that led here, so both objects are deleted later,
    // from the event loop.
    reply->manager()->deleteLater();
    if (result() == QDialog::Accepted && !isVisible())
        return; // an earlier answer already closed the dialog
    const QString body = QString::fromLatin1(reply->readAll());
    // The comparison is exact: "Thanks!" with a trailing newline, or an ordinary web page
    // delivered without a network error, counts as a failure.
    if (reply->error() != QNetworkReply::NoError || body != acknowledgement) {
        qCDebug(lcApp).noquote() << "Feedback not recorded:" << reply->errorString();
        error();
        return;
    }
    Prompter::instance()->information(tr("Feedback Recieved"), tr("Your message has been recorded. Thankyou."), this);
    // The base version closes the dialog; this class's own accept() would try to send again.
    QDialog::accept();
}

void FeedbackDialog::error()
{
    // accept() returns at once while Ok is off, so without this no second try would be possible.
    okButton->setEnabled(true);
    // The dialog stays open with the typed message, so nothing is lost.
    Prompter::instance()->information(tr("Network error"), tr("An error occurred while sending feedback."), this);
}
