// The update check against a local server: version answers, the installer download, its
// verification, cancelling and the question before the installer starts.

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/installerlauncher.h"
#include "app/makerserver.h"
#include "app/updatehandler.h"
#include "localhttpserver.h"
#include "recordingprompter.h"
#include "testmain.h"

namespace {

// Answers signature checks with a chosen verdict and records starts instead of running them.
class FakeLauncher : public InstallerLauncher
{
public:
    // Takes the place of the current launcher for the object's lifetime and remembers the one it
    // replaced. The destructor puts that one back, so nested fakes must go in reverse order, as
    // local variables do.
    FakeLauncher() { previous = setInstance(this); }
    ~FakeLauncher() override { setInstance(previous); }
    // Returns the verdict as it stands at the time of the call. A test can therefore let the
    // download pass and have a later check of the same file fail.
    Verdict verify(const QString& path) override
    {
        checked << path;
        return verdict;
    }
    // Claims success without starting anything; the tests read the list of paths instead.
    bool launch(const QString& path) override
    {
        launched << path;
        return true;
    }

    Verdict verdict = Verified;
    QStringList checked;
    QStringList launched;

private:
    InstallerLauncher* previous;
};

const QByteArray versionPage = "/CurrentVersionWIN.php";

// Takes the markers from UpdateHandler, so well-formed answers follow its constants. The rows with
// broken answers spell the markers out by hand.
QByteArray versionAnswer(const QByteArray& version)
{
    return UpdateHandler::leadingMarker.toLatin1() + version + UpdateHandler::trailingMarker.toLatin1();
}

// The same 200,000 bytes on each call, so that what the server sends can be compared with what was
// stored. As 7 and 251 share no factor, each run of 251 bytes holds every value from 0 to 250
// once, beginning 0, 7, 14. Lost or swapped pieces therefore show up.
QByteArray installerBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)
        bytes.append(char(i * 7 % 251));
    return bytes;
}

// Hidden files are listed too, so a leftover temporary file counts even if its name begins with a
// dot.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}


} // namespace

// Lets the verdict travel in a QVariant, which the test data columns and QFETCH need. The macro
// has to stand outside the namespace.
Q_DECLARE_METATYPE(InstallerLauncher::Verdict)

class TestUpdateCheck : public QObject
{
    Q_OBJECT

    LocalHttpServer* server = nullptr;
    // Made anew by init() and deleted by cleanup() around each test and each data row, so no row
    // sees another's files or recorded requests.
    QTemporaryDir* folder = nullptr;

    // Checks (answer 4.1.0) and downloads the installer; true when it arrived.
    bool download(UpdateHandler& handler)
    {
        handler.setDownloadFolder(folder->path());
        // The helper needs a check that ends in newVersionAvailable. With automatic updates on,
        // getNewVersionNow is sent instead and the wait would run out.
        QSignalSpy available(&handler, &UpdateHandler::newVersionAvailable);
        handler.checkForUpdates();
        if (!available.wait(10000))
            return false;
        QSignalSpy downloaded(&handler, &UpdateHandler::newVersionDownloaded);
        handler.downloadLatest();
        // True means only that newVersionDownloaded was sent. It is also sent with false for a
        // failed download, so callers read its argument through a spy of their own.
        return downloaded.wait(10000);
    }

private slots:
    void init()
    {
        // Removes what an earlier row stored, such as the refusing address or the automatic update
        // setting.
        QSettings().clear();
        server = new LocalHttpServer;
        QVERIFY(server->listenAsMakerServer());
        server->respond(versionPage, {200, versionAnswer("4.1.0")});
        // The installer's name carries the version without its dots: 4.1.0 becomes 410.
        server->respond("/TovikSetup-410.exe", {200, installerBytes()});
        folder = new QTemporaryDir;
        QVERIFY(folder->isValid());
    }

    void cleanup()
    {
        delete server;
        // Deleting the QTemporaryDir also removes the folder on disk with the files still in it.
        delete folder;
    }

    // The rows count from a running version 4.0.0. The succeeded column tells whether a proper
    // answer came, not whether it held a usable version: "4.1" between correct markers is a
    // successful check without an offer.
    void versionAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("autoUpdate");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("offer"); // "", "available" or "now"

        QTest::newRow("same version") << 200 << versionAnswer("4.0.0") << false << false << true << "";
        QTest::newRow("older") << 200 << versionAnswer("3.9.9") << false << true << true << "";
        QTest::newRow("newer, offered") << 200 << versionAnswer("4.1.0") << false << false << true << "available";
        QTest::newRow("newer, automatic") << 200 << versionAnswer("4.0.1") << false << true << true << "now";
        QTest::newRow("newer minor by number, not text") << 200 << versionAnswer("4.10.0") << false << false << true
                                                         << "available";
        // A new major version is not offered, even with automatic updates on, though the check
        // itself succeeds.
        QTest::newRow("next major") << 200 << versionAnswer("5.0.0") << false << true << true << "";
        QTest::newRow("two numbers") << 200 << versionAnswer("4.1") << false << false << true << "";
        QTest::newRow("four numbers") << 200 << versionAnswer("4.1.0.1") << false << false << true << "";
        QTest::newRow("blank inside") << 200 << versionAnswer(" 4.1.0") << false << false << true << "";
        QTest::newRow("letters") << 200 << versionAnswer("4.1.x") << false << false << true << "";
        QTest::newRow("path") << 200 << versionAnswer("../4.1.0") << false << false << true << "";
        QTest::newRow("empty version") << 200 << versionAnswer("") << false << false << true << "";
        QTest::newRow("no leading marker") << 200 << QByteArray("4.1.0</v>") << false << false << false << "";
        QTest::newRow("no trailing marker") << 200 << QByteArray("<tov>4.1.0") << false << false << false << "";
        QTest::newRow("markers in other case") << 200 << QByteArray("<TOV>4.1.0</V>") << false << false << false << "";
        // The closing marker must be the very end of the answer; a single line end after it fails
        // the check.
        QTest::newRow("line end after marker") << 200 << versionAnswer("4.1.0") + "\n" << false << false << false
                                               << "";
        QTest::newRow("markers overlap") << 200 << QByteArray("<tov>/v>") << false << false << false << "";
        QTest::newRow("empty body") << 200 << QByteArray() << false << false << false << "";
        // The body is a perfect answer, so only the status can make this check fail.
        QTest::newRow("server error") << 500 << versionAnswer("4.1.0") << false << false << false << "";
        QTest::newRow("refused connection") << 200 << QByteArray() << true << false << false << "";
    }

    void versionAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        QFETCH(bool, autoUpdate);
        QFETCH(bool, succeeded);
        QFETCH(QString, offer);

        server->respond(versionPage, {status, body});
        // Written before the handler checks, so the request goes to an address where nobody
        // listens and the answer set above is not used.
        if (refused)
            QSettings().setValue(MakerServer::addressKey, LocalHttpServer::refusingAddress());
        QSettings().setValue(QStringLiteral("PreferencesDialog/autoUpdate"), autoUpdate);
        RecordingPrompter prompter;
        UpdateHandler handler;
        QSignalSpy checked(&handler, &UpdateHandler::checkingSucceeded);
        QSignalSpy available(&handler, &UpdateHandler::newVersionAvailable);
        QSignalSpy now(&handler, &UpdateHandler::getNewVersionNow);
        handler.checkForUpdates();
        // This signal ends failed checks as well, with false as its argument, so each row can wait
        // for it.
        QVERIFY(checked.wait(10000));

        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.first().first().toBool(), succeeded);
        QCOMPARE(available.count(), offer == "available" ? 1 : 0);
        if (!available.isEmpty())
            QCOMPARE(available.first().first().toBool(), true);
        QCOMPARE(now.count(), offer == "now" ? 1 : 0);
        QCOMPARE(prompter.count(), 0);

        // Without an offer no version is held: a download asks the server for nothing.
        if (offer.isEmpty()) {
            const int requests = server->targets.size();
            QSignalSpy downloaded(&handler, &UpdateHandler::newVersionDownloaded);
            handler.downloadLatest();
            // There is no wait after downloadLatest(), so the refusal has to be signalled during
            // the call itself.
            QCOMPARE(downloaded.count(), 1);
            QCOMPARE(downloaded.first().first().toBool(), false);
            QCOMPARE(server->targets.size(), requests);
            // No folder was set on this handler. Its default folder may hold unrelated files, so
            // the listing only matters if it happens to be the test's folder.
            QVERIFY(filesIn(handler.downloadFolder()).isEmpty() || handler.downloadFolder() != folder->path());
        }
    }

    void noServerAddressSendsNothing()
    {
        // An address of blanks counts as none, and below, one with a scheme other than the web's
        // is refused in the same way.
        QSettings().setValue(MakerServer::addressKey, QStringLiteral("  "));
        UpdateHandler handler;
        QSignalSpy checked(&handler, &UpdateHandler::checkingSucceeded);
        handler.checkForUpdates();
        QSettings().setValue(MakerServer::addressKey, QStringLiteral("ftp://127.0.0.1/"));
        handler.checkForUpdates();
        // The next check with a usable address is the only one that reaches the server.
        QSettings().setValue(MakerServer::addressKey, server->baseAddress() + "/");
        handler.checkForUpdates();
        QVERIFY(checked.wait(10000));
        // The count covers all three checks: the first two send no result at all, not even a
        // failure.
        QCOMPARE(checked.count(), 1);
        QCOMPARE(server->targets, QList<QByteArray>{versionPage});
    }

    void aVerifiedDownloadArrivesWholeAndStays()
    {
        FakeLauncher launcher;
        RecordingPrompter prompter;
        QString path;
        {
            UpdateHandler handler;
            QSignalSpy progress(&handler, &UpdateHandler::downloadProgress);
            QSignalSpy downloaded(&handler, &UpdateHandler::newVersionDownloaded);
            QVERIFY(download(handler));
            QCOMPARE(downloaded.count(), 1);
            QCOMPARE(downloaded.first().first().toBool(), true);
            QCOMPARE(prompter.count(), 0);

            path = handler.installerPath();
            QCOMPARE(path, QDir(folder->path()).filePath("TovikSetup-410.exe"));
            QCOMPARE(server->targets.last(), QByteArray("/TovikSetup-410.exe"));
            QCOMPARE(filesIn(folder->path()), QStringList{"TovikSetup-410.exe"});
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), installerBytes());
            // The file was verified exactly once, under its final name.
            QCOMPARE(launcher.checked, QStringList{path});
            QVERIFY(!progress.isEmpty());
            // The last progress report gives received and total bytes, both 200,000 here.
            QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(installerBytes().size()));
            QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(installerBytes().size()));

            // A version is downloaded once per check.
            handler.downloadLatest();
            // The second call fails at once and sends no request. The two targets are the version
            // page and the single installer download.
            QCOMPARE(downloaded.count(), 2);
            QCOMPARE(downloaded.last().first().toBool(), false);
            QCOMPARE(server->targets.size(), 2);
        }
        // A completed installer that was not started stays after the handler is gone.
        QVERIFY(QFile::exists(path));
        QVERIFY(launcher.launched.isEmpty());
    }

    void downloadOutcomes_data()
    {
        QTest::addColumn<InstallerLauncher::Verdict>("verdict");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QString>("boxTitle");

        QTest::newRow("signature rejected") << InstallerLauncher::Rejected << 200 << false << "Error Downloading Update";
        // Without a verifier the file is kept and the user is told where it lies, yet the download
        // still reports false, so the program will not start it itself.
        QTest::newRow("no verifier on this system") << InstallerLauncher::NoVerifier << 200 << true
                                                    << "New Version Downloaded";
        QTest::newRow("installer missing on server") << InstallerLauncher::Verified << 404 << false
                                                     << "Error Downloading Update";
        QTest::newRow("server error") << InstallerLauncher::Verified << 500 << false << "Error Downloading Update";
    }

    void downloadOutcomes()
    {
        QFETCH(InstallerLauncher::Verdict, verdict);
        QFETCH(int, status);
        QFETCH(bool, fileKept);
        QFETCH(QString, boxTitle);

        // The installer bytes are sent with the error statuses too, so it is the status and not an
        // empty body that must stop the download.
        server->respond("/TovikSetup-410.exe", {status, installerBytes()});
        FakeLauncher launcher;
        // Set before the download, because the file is verified as part of it.
        launcher.verdict = verdict;
        RecordingPrompter prompter;
        UpdateHandler handler;
        QSignalSpy downloaded(&handler, &UpdateHandler::newVersionDownloaded);
        QVERIFY(download(handler));

        QCOMPARE(downloaded.count(), 1);
        QCOMPARE(downloaded.first().first().toBool(), false);
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, boxTitle);
        QCOMPARE(filesIn(folder->path()), fileKept ? QStringList{"TovikSetup-410.exe"} : QStringList());
        if (fileKept)
            QVERIFY(prompter.all().first().text.contains(QDir::toNativeSeparators(handler.installerPath())));

        // Only a verified installer is ever started, whatever is asked.
        launcher.verdict = InstallerLauncher::Verified;
        QVERIFY(!handler.installNewVersion());
        QVERIFY(launcher.launched.isEmpty());
    }

    void theInstallerStartsOnlyWhenAcceptedAndStillVerified_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<InstallerLauncher::Verdict>("verdictAtStart");
        QTest::addColumn<bool>("started");

        QTest::newRow("accepted") << int(QMessageBox::Ok) << InstallerLauncher::Verified << true;
        QTest::newRow("declined") << int(QMessageBox::Cancel) << InstallerLauncher::Verified << false;
        // The file passes when it arrives and fails when it is about to start, so this row needs a
        // second verification just before the launch.
        QTest::newRow("changed since download") << int(QMessageBox::Ok) << InstallerLauncher::Rejected << false;
    }

    void theInstallerStartsOnlyWhenAcceptedAndStillVerified()
    {
        QFETCH(int, answer);
        QFETCH(InstallerLauncher::Verdict, verdictAtStart);
        QFETCH(bool, started);

        FakeLauncher launcher;
        RecordingPrompter prompter;
        QString path;
        {
            UpdateHandler handler;
            QVERIFY(download(handler));
            path = handler.installerPath();
            // Changed only after the download has passed under the default verdict, Verified.
            launcher.verdict = verdictAtStart;
            // The answer has to be queued before the question is asked, since confirmAndInstall()
            // returns only after it was answered.
            prompter.standardAnswers.enqueue(QMessageBox::StandardButton(answer));
            QCOMPARE(handler.confirmAndInstall(nullptr), started);
        }
        // Just the question was shown. A file rejected at the start is reported by the return
        // value, without a second box.
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, QString("Update"));
        QCOMPARE(launcher.launched, started ? QStringList{path} : QStringList());
        // The handler is gone by now, and the installer stays in all three cases, also when it was
        // declined or rejected.
        QVERIFY(QFile::exists(path));
    }

    void cancelRemovesThePartialFile()
    {
        // The server sends a part of the installer and then stalls. The part waits in a
        // temporary file beside the installer's name (unnamed where the system allows).
        server->respond("/TovikSetup-410.exe", {200, installerBytes(), 50 * 1000 * 1000});
        FakeLauncher launcher;
        RecordingPrompter prompter;
        UpdateHandler handler;
        handler.setDownloadFolder(folder->path());
        // The steps of download() are repeated here because that helper waits for the end of the
        // transfer, and this test must act in the middle of it.
        QSignalSpy available(&handler, &UpdateHandler::newVersionAvailable);
        handler.checkForUpdates();
        QVERIFY(available.wait(10000));
        QSignalSpy downloaded(&handler, &UpdateHandler::newVersionDownloaded);
        handler.downloadLatest();
        // Cancelling before any byte has arrived would leave no partial data to remove and prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(handler.receivedBytes() > 0, 10000);
        QVERIFY(handler.isDownloading());

        handler.cancel();
        // Compared right after cancel(), with no event loop in between, so the removal must be
        // done when the call returns. The signal that ends the download may come later.
        QCOMPARE(filesIn(folder->path()), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(downloaded.count(), 1, 10000);
        QCOMPARE(downloaded.first().first().toBool(), false);
        QVERIFY(!handler.isDownloading());
        // The user stopped it: no error to report, nothing to start.
        QCOMPARE(prompter.count(), 0);
        QVERIFY(!handler.installNewVersion());
        QVERIFY(launcher.launched.isEmpty());
    }

    void aStalledDownloadIsRemovedWhenTheHandlerGoes()
    {
        server->respond("/TovikSetup-410.exe", {200, installerBytes(), 50 * 1000 * 1000});
        // Created with new so that it can be deleted in the middle of the transfer.
        auto* handler = new UpdateHandler;
        handler->setDownloadFolder(folder->path());
        QSignalSpy available(handler, &UpdateHandler::newVersionAvailable);
        handler->checkForUpdates();
        QVERIFY(available.wait(10000));
        handler->downloadLatest();
        QTRY_VERIFY_WITH_TIMEOUT(handler->receivedBytes() > 0, 10000);
        delete handler;
        // Nothing runs between the deletion and this comparison, so the destructor itself has to
        // give up the transfer and its file.
        QCOMPARE(filesIn(folder->path()), QStringList());
    }
};

TOVIK_TEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
