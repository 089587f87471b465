#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QLineEdit;
class QPushButton;
class QNetworkReply;
class QPlainTextEdit;

// Sends a short message, and optionally an e-mail address, to the maker's server as the
// query of one GET request. The server confirms with a fixed acknowledgement; anything else
// is a failure, after which the dialog stays open with the message so it can be sent again.
class FeedbackDialog : public QDialog
{
    Q_OBJECT

public:
    FeedbackDialog();

    // The server's answer when it recorded a message.
    static const QString acknowledgement;
    // The request for a message and an address, every item percent-encoded; empty when no
    // server is configured.
    static QUrl requestAddress(const QString& message, const QString& email);

private slots:
    void accept() override;
    void handleFinished(QNetworkReply* reply);
    void error();

private:
    QPlainTextEdit* messageEdit;
    QLineEdit* emailEdit;
    QLabel* messageLabel;
    QLabel* emailLabel;
    QLabel* versionLabel;
    QPushButton* okButton = nullptr; // off while a message is on its way
};
