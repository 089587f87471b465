// The feedback dialog against a local server: what it sends and when it reports success.

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "database/versions.h"
#include "app/feedbackdialog.h"
#include "app/mainmenus.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/makerserver.h"
#include "localhttpserver.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// Works the feedback dialog through its own child widgets against a local HTTP server, then checks
// the request that the server noted and the box that the prompter noted. init() gives each test
// empty settings and a server that answers the feedback page with status 200 and the
// acknowledgement; a test that needs another answer sets it with respond() before it presses OK.
// Sending is asynchronous, so the tests wait for the server's signal or the prompter's count
// before they read server->targets.
const QByteArray feedbackPage = "/feedback.php";

// Finds both edits by object name: after a renaming in the dialog findChild returns null and the
// call crashes. setPlainText and setText replace what was there before.
void type(FeedbackDialog& dialog, const QString& message, const QString& email)
{
    dialog.findChild<QPlainTextEdit*>("messageEdit")->setPlainText(message);
    dialog.findChild<QLineEdit*>("emailEdit")->setText(email);
}

// click() acts as a user's press does, so it has no effect while the button is disabled.
void pressOk(FeedbackDialog& dialog)
{
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// The items of a query as the server decodes them, in order.
QList<QPair<QString, QString>> decodedItems(const QByteArray& query)
{
    QList<QPair<QString, QString>> items;
    // Splitting comes before decoding, so an escaped delimiter stays inside its value:
    // "feedback=a%26b&email=" gives ("feedback", "a&b") and ("email", "").
    for (const QByteArray& item : query.split('&')) {
        // Without '=' the index is -1, and left(-1) and mid(0) both return the whole item, which
        // then stands as name and value alike.
        const int eq = item.indexOf('=');
        items << qMakePair(QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(eq))),
                           QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(eq + 1))));
    }
    return items;
}

} // namespace

// Each test makes its own RecordingPrompter, so the counts it compares start from zero; the server
// is the one member the tests use, and it is made anew for each of them and for each data row.
class TestFeedback : public QObject
{
    Q_OBJECT

    LocalHttpServer* server = nullptr;

private slots:
    void init()
    {
        // Comes first because a test below stores a refusing address in the settings, which would
        // stay there if that test stopped early.
        QSettings().clear();
        server = new LocalHttpServer;
        QVERIFY(server->listenAsMakerServer());
        server->respond(feedbackPage, {200, FeedbackDialog::acknowledgement.toLatin1()});
    }

    // QtTest calls this after a failed test as well, so the server goes even when a QVERIFY
    // returned early.
    void cleanup() { delete server; }

    // "Send feedback" opens a new dialog each time: without parent, not modal, gone once closed.
    void sendFeedbackOpensANewDialog()
    {
        Startup::registerEarlyMetaTypes();
        Startup::registerLateMetaTypes();
        RecordingPrompter prompter;
        Window w;
        QAction* send = nullptr;
        for (QAction* action : w.window->findChildren<QAction*>())
            if (action->text() == "Send feedback")
                send = action;
        QVERIFY(send);
        // The action and the direct call below each open a dialog, hence the two expected; a
        // reused dialog would give one.
        send->trigger();
        w.window->mainMenus()->sendFeedback();
        // QPointer turns null when its dialog is deleted, which is how the last check sees that
        // closing also destroyed it.
        QList<QPointer<FeedbackDialog>> dialogs;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<FeedbackDialog*>(widget))
                dialogs << dialog;
        QCOMPARE(dialogs.size(), 2);
        for (const QPointer<FeedbackDialog>& dialog : dialogs) {
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->parent());
            QVERIFY(!dialog->isModal());
            QCOMPARE(dialog->windowModality(), Qt::NonModal);
            dialog->close();
        }
        QTRY_VERIFY(!dialogs.first() && !dialogs.last());
    }

    void theItemsAreSentPercentEncoded_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("email");

        QTest::newRow("plain") << "Nice program" << "someone@example.org";
        // The "%41" must arrive as typed: sent as "%2541" it decodes once to "%41", while an
        // unescaped percent sign would arrive as "A".
        QTest::newRow("delimiters") << "a&b=c+d;e/f?g#h %41 100%" << "x+y&z=1@example.org";
        QTest::newRow("lines and other scripts") << QString::fromUtf8("Grüße\n€ \xF0\x9F\x98\x80\tend\n") << "";
        QTest::newRow("empty message and address") << "" << "";
    }

    void theItemsAreSentPercentEncoded()
    {
        QFETCH(QString, message);
        QFETCH(QString, email);

        RecordingPrompter prompter;
        FeedbackDialog dialog;
        dialog.show();
        type(dialog, message, email);
        // Made before the press, so that the request cannot arrive unnoticed.
        QSignalSpy requested(server, &LocalHttpServer::requested);
        pressOk(dialog);
        pressOk(dialog); // a second press while the first is on its way sends nothing
        QVERIFY(requested.wait(10000));

        const QByteArray target = server->targets.first();
        QVERIFY2(target.startsWith(feedbackPage + "?"), target.constData());
        const QByteArray query = target.mid(feedbackPage.size() + 1);
        // Fully encoded: nothing but unreserved characters, escapes and the two delimiters.
        for (char c : query)
            QVERIFY2(isalnum(uchar(c)) || QByteArray("-._~%&=").contains(c), target.constData());
        const auto items = decodedItems(query);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).first, QString("feedback"));
        // The version goes into the same item as the message, after a blank and a line end, even
        // when the message is empty.
        QCOMPARE(items.at(0).second, message + " \nVersion: " + programVersion);
        QCOMPARE(items.at(1).first, QString("email"));
        QCOMPARE(items.at(1).second, email);

        // The server's signal tells only that the request arrived; the dialog reports once the
        // answer has come back, so this needs a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(prompter.count(), 1, 10000);
        QCOMPARE(prompter.all().first().title, QString("Feedback Recieved"));
        QCOMPARE(prompter.all().first().text, QString("Your message has been recorded. Thankyou."));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Counted after the answer was handled, so that a request from the second press would have
        // had time to show up.
        QCOMPARE(server->targets.size(), 1);
    }

    void onlyTheAcknowledgementCountsAsSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");

        // Each row that answers 200 misses the acknowledgement in one way, so the comparison must
        // be exact, without trimming or folding of case.
        QTest::newRow("other case") << 200 << FeedbackDialog::acknowledgement.toLower().toLatin1() << false;
        QTest::newRow("trailing blank") << 200 << FeedbackDialog::acknowledgement.toLatin1() + " " << false;
        QTest::newRow("line end") << 200 << FeedbackDialog::acknowledgement.toLatin1() + "\n" << false;
        QTest::newRow("empty answer") << 200 << QByteArray() << false;
        QTest::newRow("error page") << 200 << QByteArray("<html><body>Oops</body></html>") << false;
        // The right text alone is not enough: the status has to be a success too.
        QTest::newRow("server error with the acknowledgement") << 500 << FeedbackDialog::acknowledgement.toLatin1()
                                                              << false;
        QTest::newRow("page missing") << 404 << QByteArray() << false;
        // The status and body of this row are never served, as the connection goes to another
        // address.
        QTest::newRow("refused connection") << 200 << QByteArray() << true;
    }

    void onlyTheAcknowledgementCountsAsSuccess()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);

        const QString message = QStringLiteral("Please keep this text");
        server->respond(feedbackPage, {status, body});
        if (refused)
            QSettings().setValue(MakerServer::addressKey, LocalHttpServer::refusingAddress());
        RecordingPrompter prompter;
        FeedbackDialog dialog;
        dialog.show();
        type(dialog, message, "a@example.org");
        pressOk(dialog);

        QTRY_COMPARE_WITH_TIMEOUT(prompter.count(), 1, 10000);
        QCOMPARE(prompter.all().first().title, QString("Network error"));
        QCOMPARE(prompter.all().first().text, QString("An error occurred while sending feedback."));
        // The dialog stays with what was typed, so the message can be sent again.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.findChild<QPlainTextEdit*>("messageEdit")->toPlainText(), message);
        QCOMPARE(dialog.findChild<QLineEdit*>("emailEdit")->text(), QString("a@example.org"));

        // Once the server answers properly the same message goes through; the failure was
        // reported once only.
        QSettings().setValue(MakerServer::addressKey, server->baseAddress());
        server->respond(feedbackPage, {200, FeedbackDialog::acknowledgement.toLatin1()});
        pressOk(dialog);
        // The prompter keeps the earlier error box, so success is the second entry.
        QTRY_COMPARE_WITH_TIMEOUT(prompter.count(), 2, 10000);
        QCOMPARE(prompter.all().last().title, QString("Feedback Recieved"));
        QVERIFY(!dialog.isVisible());
        // Takes the last target because the failed attempt is also listed when the server answered
        // it; in the refused row there is only this one.
        QCOMPARE(decodedItems(server->targets.last().mid(feedbackPage.size() + 1)).first().second,
                 message + " \nVersion: " + programVersion);
    }

    void cancelSendsNothing()
    {
        RecordingPrompter prompter;
        FeedbackDialog dialog;
        dialog.show();
        type(dialog, "never sent", "");
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // A later message is the first and only one the server sees.
        FeedbackDialog second;
        second.show();
        type(second, "sent", "");
        QSignalSpy requested(server, &LocalHttpServer::requested);
        pressOk(second);
        QVERIFY(requested.wait(10000));
        // A request that should not come cannot be waited for; one sent by the cancelled dialog
        // would make this count 2.
        QCOMPARE(server->targets.size(), 1);
        QCOMPARE(decodedItems(server->targets.first().mid(feedbackPage.size() + 1)).first().second,
                 "sent \nVersion: " + programVersion);
    }
};

TOVIK_TEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
