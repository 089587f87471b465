// The icons and types of listed files come from their names, never from their contents, and
// the program's file dialogs list files with them while answering as Qt's own dialogs do.

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "platform/filenameiconprovider.h"
#include "platform/namelistingfiledialog.h"
#include "testmain.h"

namespace {

// Creates or truncates the file and reports a short write as false. The local QFile closes on
// return, so the bytes are out of its buffer before a caller inspects the path.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The explicit length keeps the zero bytes: 8 bytes before them, 4 with them and the carriage
// return, 4 letters, 16 in all. Without it the array would end at the first zero, after 8 bytes.
const QByteArray pngStart("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const QByteArray pdfStart("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");

} // namespace

// Qt Test runs each private slot, once per row where a matching _data slot exists. All rows share
// one temporary directory, which is deleted with the object.
class TestFileNameIconProvider : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // What the dialog that the next call opens looked like; it is accepted as it stands.
    struct Seen {
        // The defaults are the failing values, so a dialog that never appeared cannot pass the
        // checks.
        bool shown = false;
        bool listsByName = false;
        bool native = true;
        QString title;
    };
    Seen seen;
    // Call this before the static dialog function, which blocks until its dialog closes. The timer
    // fires inside that dialog's own event loop, and ticks that find no modal file dialog simply
    // try again.
    void watchNextDialog()
    {
        // Clears what an earlier row saw.
        seen = Seen();
        auto* poll = new QTimer(this);
        poll->setInterval(10);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Deletion is deferred because this lambda belongs to a connection of the timer;
            // stopping it prevents another tick before then.
            poll->deleteLater();
            poll->stop();
            seen.shown = true;
            seen.listsByName = dynamic_cast<FileNameIconProvider*>(dialog->iconProvider()) != nullptr;
            seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
            seen.title = dialog->windowTitle();
            // Queued, so the dialog closes after this handler has returned. Calling by name
            // reaches accept() although QFileDialog declares it protected.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        poll->start();
    }

private slots:
    void typesComeFromTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("type");
        // The expected text comes from the database because MIME comments are localised.
        const QMimeDatabase mimes;
        // Contents that say otherwise are never looked at.
        QTest::newRow("picture named as one, holding a PDF")
            << "picture.png" << pdfStart << mimes.mimeTypeForName("image/png").comment();
        QTest::newRow("PDF named as one, holding a picture")
            << "paper.pdf" << pngStart << mimes.mimeTypeForName("application/pdf").comment();
        QTest::newRow("picture without a suffix") << "picture" << pngStart << "File";
        QTest::newRow("unknown suffix, holding a picture") << "listed.tov" << pngStart << "tov File";
        // The suffix is everything after the last dot, hyphen included: "listed.tov-shm" gives
        // "tov-shm".
        QTest::newRow("database companion") << "listed.tov-shm" << pngStart << "tov-shm File";
    }
    void typesComeFromTheName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(QString, type);
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, contents));
        const FileNameIconProvider provider;
        QCOMPARE(provider.type(QFileInfo(path)), type);
        QVERIFY(!provider.icon(QFileInfo(path)).isNull());
    }

    void foldersAndRoot()
    {
        const FileNameIconProvider provider;
        QCOMPARE(provider.type(QFileInfo(dir.path())), QStringLiteral("Folder"));
        QVERIFY(!provider.icon(QFileInfo(dir.path())).isNull());
        // The root is a directory too, so this fails if the folder case is taken first.
        QCOMPARE(provider.type(QFileInfo(QStringLiteral("/"))), QStringLiteral("Drive"));
    }

    // Each of the static functions shows the program's dialog (Qt's own, listing by name)
    // with its caption and gives Qt's answer.
    void dialogsListByNameAndAnswerAsQtDoes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("answer");
        const QString file = dir.filePath("chosen.txt");
        QTest::newRow("open a file") << "open" << file << QStringList{file};
        QTest::newRow("open files") << "files" << file << QStringList{file};
        // No row creates new.txt, so accepting raises no overwrite question, which would be a
        // second modal dialog.
        QTest::newRow("save under a new name") << "save" << dir.filePath("new.txt")
                                               << QStringList{dir.filePath("new.txt")};
        QTest::newRow("choose a folder") << "folder" << dir.path() << QStringList{dir.path()};
    }
    void dialogsListByNameAndAnswerAsQtDoes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, start);
        QFETCH(QStringList, answer);
        // Written before the dialog opens because the open modes accept only existing files.
        QVERIFY(writeFile(dir.filePath("chosen.txt"), "chosen"));
        // Must precede the calls below, as none returns until its dialog is closed.
        watchNextDialog();
        QStringList got;
        // The start path names a file, which the dialog preselects, so accepting it untouched
        // returns that file.
        if (kind == "open")
            got << NameListingFileDialog::getOpenFileName(nullptr, "Caption", start, "Text (*.txt);;All Files (*)");
        else if (kind == "files")
            got = NameListingFileDialog::getOpenFileNames(nullptr, "Caption", start);
        else if (kind == "save")
            got << NameListingFileDialog::getSaveFileName(nullptr, "Caption", start);
        else
            got << NameListingFileDialog::getExistingDirectory(nullptr, "Caption", start);
        QVERIFY(seen.shown);
        QVERIFY(seen.listsByName);
        QVERIFY(!seen.native);
        QCOMPARE(seen.title, QStringLiteral("Caption"));
        QCOMPARE(got, answer);
    }
};

TOVIK_TEST_MAIN(TestFileNameIconProvider)
#include "tst_filenameiconprovider.moc"
