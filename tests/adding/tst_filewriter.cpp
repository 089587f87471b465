#include "testmain.h"

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QImage>
#include <QImageWriter>
#include <QRegularExpression>
#include <QtConcurrent>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adding/checksumahead.h"
#include "adding/externalfileadder.h"
#include "adding/stoppedexception.h"
#include "files/thumbnailconstants.h"
#include "files/thumbnailwriter.h"
#include "../files/imagefixtures.h"
#include "addingfixture.h"
#include "recordingprompter.h"

using namespace AddingFixture;

namespace {
// Asks to stop at the given poll (counted from 1); never when 0.
class CountingStopper : public Stopper
{
public:
    explicit CountingStopper(int stopAt = 0) : stopAt(stopAt) {}
    bool getStopFlag() override { return stopAt > 0 && ++polls >= stopAt; }
    int stopAt;
    int polls = 0;
};

// Runs an action at the given poll of the stop flag (counted from 1), never stops.
class ActingStopper : public Stopper
{
public:
    ActingStopper(int at, std::function<void()> act) : at(at), act(std::move(act)) {}
    bool getStopFlag() override
    {
        if (++polls == at)
            act();
        return false;
    }
    int at;
    std::function<void()> act;
    int polls = 0;
};

// Runs an action at the given poll (counted from 1) after it is armed; never stops.
class ArmedStopper : public Stopper
{
public:
    bool getStopFlag() override
    {
        if (armedAt > 0 && ++polls == armedAt)
            act();
        return false;
    }
    void arm(int at, std::function<void()> action)
    {
        armedAt = at;
        polls = 0;
        act = std::move(action);
    }
    int armedAt = 0;
    int polls = 0;
    std::function<void()> act;
};

// Gives the file other bytes of the same size, in place, and a modification time of its
// own (so that the change shows whatever the resolution of the file system's clock).
bool rewriteInPlace(const QString& path, quint32 seed, int secondsBack)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = patternBytes(f.size(), seed);
    if (f.write(bytes) != bytes.size())
        return false;
    return f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsBack), QFileDevice::FileModificationTime);
}

// The rectangle of the thumbnail's pixels that are not fully transparent.
QRect coveredRect(const QImage& thumb)
{
    QRect r;
    for (int y = 0; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            if (qAlpha(thumb.pixel(x, y)) > 0)
                r |= QRect(x, y, 1, 1);
    return r;
}
} // namespace

// The file writer and the low-level insertion: block chains, checksums, thumbnails, ID codes.
class TestFileWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir sources;
    RecordingPrompter prompter;

    // Adds the files with a fresh adder in one transaction; returns the messages.
    QStringList addFiles(TestDatabase& t, const QStringList& paths, bool link, Stopper* stopper = nullptr,
                         QList<id>* ids = nullptr, bool* stopped = nullptr)
    {
        UnStoppable never;
        ExternalFileAdder adder(t.db, stopper ? stopper : &never);
        adder.duplicateManager()->setupTempTables();
        id fileId = t.count("SELECT max(file_id) FROM files;") + 1;
        id loadId = 1, thumbId = t.count("SELECT max(thumbnail_id) FROM thumbnails;") + 1;
        QStringList messages;
        try {
            for (const QString& p : paths) {
                File* record = nullptr;
                bool added = false;
                const id before = fileId;
                const QString m = adder.addFile(FileInfoWithTags(QFileInfo(p), idList()), fileId, loadId, thumbId, record,
                                                link, &added);
                delete record; // the views would take it
                if (added && ids)
                    *ids << before;
                if (!m.isEmpty())
                    messages << m;
            }
        } catch (const stoppedException&) {
            if (stopped)
                *stopped = true;
        }
        t.db->releaseSavepoint("s1");
        t.db->commit();
        return messages;
    }

private slots:
    void checksumVectors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("empty") << QByteArray() << 0u;
        QTest::newRow("abc") << QByteArray("abc") << 26499u;
        QTest::newRow("123456789") << QByteArray("123456789") << 108589593u;
    }
    void checksumVectors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, expected);
        QCOMPARE(FileWriter::checksumOf(bytes), expected);
        // Folding in pieces gives the same value as folding at once.
        FileWriter w(nullptr);
        for (char c : bytes)
            w.updateChecksum(&c, 1);
        QCOMPARE(w.currentChecksum(), expected);
        const QString path = sources.filePath(QString("vector_%1").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(path, bytes));
        bool ok = false;
        QCOMPARE(FileWriter::hashFile(path, nullptr, &ok), expected);
        QVERIFY(ok);
    }

    void blockChains_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("blocks");
        QTest::newRow("empty") << qint64(0) << QList<int>{0};
        QTest::newRow("one block") << qint64(10000000) << QList<int>{10000000};
        QTest::newRow("one byte more") << qint64(10000001) << QList<int>{10000000, 1};
        QTest::newRow("25 MB") << qint64(25000000) << QList<int>{10000000, 10000000, 5000000};
    }
    void blockChains()
    {
        QFETCH(qint64, size);
        QFETCH(QList<int>, blocks);
        TestDatabase t;
        QVERIFY(t.db);
        // Storage ids up to 41 are taken by an existing empty file.
        t.rows().addFile(DatabaseFixture::File(QStringLiteral("old"))
                             .withId(1)
                             .withContents(QByteArray(""))
                             .withStorage(41)
                             .withCode(QStringLiteral("BBBB222"))
                             .withLoad(1)
                             .withThumbnail(0));
        const QByteArray bytes = patternBytes(size, quint32(size));
        const QString path = sources.filePath(QString("chain_%1.bin").arg(size));
        const QString after = sources.filePath("after.txt");
        QVERIFY(writeFile(path, bytes));
        QVERIFY(writeFile(after, "next"));
        QList<id> ids;
        QCOMPARE(addFiles(t, {path, after}, false, nullptr, &ids), QStringList());
        QCOMPARE(ids.size(), 2);

        QSqlQuery q = t.db->query("SELECT storage.storage_id, length(data), continue_id FROM storage, storage_info "
                                  "WHERE storage.storage_id=storage_info.storage_id AND storage.storage_id>41 "
                                  "ORDER BY storage.storage_id;");
        QList<int> lengths;
        quint64 expectedId = 42;
        do {
            QCOMPARE(q.value(0).toULongLong(), expectedId);
            lengths << q.value(1).toInt();
            const bool last = lengths.size() == blocks.size();
            QCOMPARE(q.value(2).toULongLong(), last ? 0 : expectedId + 1);
            ++expectedId;
        } while (q.next() && lengths.size() < blocks.size());
        QCOMPARE(lengths, blocks);
        q.finish();
        QCOMPARE(t.count(QString("SELECT storage_id FROM files WHERE file_id=%1;").arg(ids[0])), qint64(42));
        // The next file's first block follows the chain.
        QCOMPARE(t.count(QString("SELECT storage_id FROM files WHERE file_id=%1;").arg(ids[1])),
                 qint64(42 + blocks.size()));
        QCOMPARE(t.count(QString("SELECT data_checksum FROM files WHERE file_id=%1;").arg(ids[0])),
                 qint64(FileWriter::checksumOf(bytes)));
        QVERIFY(storedContents(t.db, ids[0]) == bytes);
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    void externalFilesHaveNoBlocks()
    {
        TestDatabase t;
        const QString path = sources.filePath("linked/picture.png");
        const QByteArray png = encodedPicture(40, 20, Qt::blue);
        QVERIFY(writeFile(path, png));
        QList<id> ids;
        QCOMPARE(addFiles(t, {path}, true, nullptr, &ids), QStringList());
        QCOMPARE(t.count("SELECT COUNT(*) FROM storage;"), qint64(0));
        QCOMPARE(t.count("SELECT COUNT(*) FROM storage_info;"), qint64(0));
        QSqlQuery f = t.db->query("SELECT internal, storage_id, data_checksum, thumbnail_id, file_size FROM files;");
        QCOMPARE(f.value(0).toInt(), 0);
        const qint64 pathId = f.value(1).toLongLong();
        QCOMPARE(f.value(2).toUInt(), FileWriter::checksumOf(png));
        QVERIFY(f.value(3).toULongLong() > 0); // a linked image gets a thumbnail too
        QCOMPARE(f.value(4).toLongLong(), qint64(png.size()));
        f.finish();
        QSqlQuery p = t.db->query(QString("SELECT path, rel_path FROM file_paths WHERE path_id=%1;").arg(pathId));
        QCOMPARE(p.value(0).toString(), QFileInfo(path).absoluteFilePath());
        QCOMPARE(QDir::cleanPath(QDir(QFileInfo(t.path).absolutePath()).absoluteFilePath(p.value(1).toString())),
                 QFileInfo(path).absoluteFilePath());
        p.finish();
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    void thumbnailGeometry_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QRect>("covered");
        QTest::newRow("wide") << QSize(256, 128) << QByteArray("PNG") << QRect(0, 32, 128, 64);
        QTest::newRow("tall") << QSize(100, 400) << QByteArray("PNG") << QRect(48, 0, 32, 128);
        QTest::newRow("300x200") << QSize(300, 200) << QByteArray("PNG") << QRect(0, 21, 128, 85);
        QTest::newRow("small square enlarged") << QSize(64, 64) << QByteArray("PNG") << QRect(0, 0, 128, 128);
        QTest::newRow("jpeg decoded small") << QSize(1600, 1200) << QByteArray("JPEG") << QRect(0, 16, 128, 96);
        // Drawings are pictures too (the SVG image plug-in is part of what the program needs).
        QTest::newRow("svg drawing") << QSize(200, 100) << QByteArray("SVG") << QRect(0, 32, 128, 64);
    }
    void thumbnailGeometry()
    {
        QFETCH(QSize, source);
        QFETCH(QByteArray, format);
        QFETCH(QRect, covered);
        const QByteArray svg = QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                                       "<rect width=\"%1\" height=\"%2\" fill=\"#c81e1e\"/></svg>")
                                   .arg(source.width())
                                   .arg(source.height())
                                   .toUtf8();
        const QImage thumb = FileWriter::makeThumbnailImage(
            format == "SVG" ? svg : encodedPicture(source.width(), source.height(), QColor(200, 30, 30), format.constData()));
        QCOMPARE(thumb.size(), QSize(thumbnailSize, thumbnailSize));
        QCOMPARE(thumb.format(), QImage::Format_ARGB32);
        QCOMPARE(coveredRect(thumb), covered);
        if (covered != thumb.rect())
            QCOMPARE(thumb.pixel(0, 0), qRgba(0, 0, 0, 0)); // transparent black outside the picture
    }

    // A large file named like a picture is judged by its header and decoded from the file
    // as far as its decoder reads: the add holds no copy of it. Each add runs in a process of
    // its own, which reports its peak memory; the files are sparse (mostly holes).
    void largePicturesAreNotReadWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("head"); // the file's first bytes; zeros follow
        QTest::addColumn<QString>("mode"); // link, internal, or update (linked, then read again)
        QTest::addColumn<bool>("thumbnail");
        const QByteArray none;
        // A header that announces 60,000 x 60,000 pixels: far more than may be decoded.
        QByteArray ihdr;
        ImageFixtures::append32(&ihdr, 60000);
        ImageFixtures::append32(&ihdr, 60000);
        ihdr.append("\x08\x02\x00\x00\x00", 5);
        QByteArray hugeHeader("\x89PNG\r\n\x1a\n", 8);
        ImageFixtures::append32(&hugeHeader, quint32(ihdr.size()));
        hugeHeader += "IHDR" + ihdr;
        ImageFixtures::append32(&hugeHeader, ImageFixtures::crc32("IHDR" + ihdr));
        const QString link("link");
        QTest::newRow("tif of zeros, linked") << "scan.tif" << none << link << false;
        QTest::newRow("png of zeros, linked") << "scan.png" << none << link << false;
        QTest::newRow("jpg of zeros, linked") << "scan.jpg" << none << link << false;
        QTest::newRow("png of zeros, stored inside") << "scan.png" << none << "internal" << false;
        QTest::newRow("png announcing 60000 x 60000") << "huge.png" << hugeHeader << link << false;
        QTest::newRow("small png, then zeros") << "small.png" << encodedPicture(100, 50, Qt::blue, "PNG") << link
                                               << true;
        QTest::newRow("small jpg, then zeros") << "small.jpg" << encodedPicture(100, 50, Qt::blue, "JPEG") << link
                                               << true;
        QTest::newRow("small png, then zeros, read again as changed")
            << "again.png" << encodedPicture(100, 50, Qt::blue, "PNG") << "update" << true;
        QTest::newRow("small png, then zeros, changed and stored inside")
            << "moved.png" << encodedPicture(100, 50, Qt::blue, "PNG") << "internalise" << true;
    }
    void largePicturesAreNotReadWhole()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        QFETCH(QString, mode);
        QFETCH(bool, thumbnail);
        const qint64 size = qint64(400) << 20;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(name);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(head), qint64(head.size()));
            QVERIFY(file.resize(size));
        }
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + "/helper_addpeak", {path, mode});
        QVERIFY2(helper.waitForFinished(300000), qPrintable(helper.errorString()));
        QCOMPARE(helper.exitCode(), 0);
        QMap<QString, qint64> report;
        for (const QString& line : QString::fromUtf8(helper.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(' ');
            QVERIFY2(parts.size() == 2, qPrintable(line));
            report.insert(parts.at(0), parts.at(1).toLongLong());
        }
        QCOMPARE(report.value("files", -1), qint64(1));
        QCOMPARE(report.value("thumbnails", -1), qint64(thumbnail ? 1 : 0));
        if (mode == "update")
            QCOMPARE(report.value("updated", -1), qint64(1));
        if (mode == "internalise") {
            QCOMPARE(report.value("internalised", -1), qint64(1));
            QCOMPARE(report.value("renewed", -1), qint64(1));
        }
        // The program itself takes about 50 MB; a copy of the file would take 400 more.
        const qint64 peakKb = report.value("peak", -1);
        QVERIFY(peakKb > 0);
        QVERIFY2(peakKb < 300 * 1024, qPrintable(QString("peak %1 MB").arg(peakKb / 1024)));
    }

    // Thumbnails are stored at the PNG encoder's default compression: a typical picture's
    // thumbnail takes a fraction of its pixels' bytes, and decodes to the same pixels.
    void thumbnailsAreCompressed()
    {
        TestDatabase t;
        QImage picture(400, 300, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient sky(0, 0, 0, 300);
        sky.setColorAt(0, QColor(40, 90, 200));
        sky.setColorAt(1, QColor(230, 200, 150));
        painter.fillRect(picture.rect(), sky);
        painter.setBrush(QColor(250, 220, 60));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(300, 80), 40, 40);
        painter.setBrush(QColor(30, 110, 40));
        painter.drawRect(0, 220, 400, 80);
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(picture.save(&buffer, "JPEG", 90));
        const QString path = sources.filePath("compressed/landscape.jpg");
        QVERIFY(writeFile(path, jpeg));
        QList<id> ids;
        QCOMPARE(addFiles(t, {path}, false, nullptr, &ids), QStringList());
        QCOMPARE(ids.size(), 1);
        const QByteArray stored =
            t.db->query(QString("SELECT thumbnail FROM thumbnails NATURAL JOIN files WHERE file_id=%1;").arg(ids[0]))
                .value(0)
                .toByteArray();
        QVERIFY(!stored.isEmpty());
        QVERIFY2(stored.size() < thumbnailSize * thumbnailSize * 4 / 4, qPrintable(QString::number(stored.size())));
        QImage decoded;
        QVERIFY(decoded.loadFromData(stored, "PNG"));
        QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32), FileWriter::makeThumbnailImage(jpeg));
    }

    void thumbnailsOnlyForImages()
    {
        TestDatabase t;
        const QString real = sources.filePath("thumbs/real.jpg");
        const QString fake = sources.filePath("thumbs/fake.png");
        const QString text = sources.filePath("thumbs/notes.txt");
        QVERIFY(writeFile(real, encodedPicture(300, 200, Qt::green, "JPEG")));
        QVERIFY(writeFile(fake, "this is not a picture"));
        QVERIFY(writeFile(text, "plain"));
        QList<id> ids;
        QCOMPARE(addFiles(t, {real, fake, text}, false, nullptr, &ids), QStringList());
        QCOMPARE(ids.size(), 3);
        const id thumbId = t.count(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(ids[0]));
        QVERIFY(thumbId > 0);
        QImage stored;
        QVERIFY(stored.loadFromData(
            t.db->query(QString("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbId)).value(0).toByteArray(),
            "PNG"));
        QCOMPARE(stored.size(), QSize(128, 128));
        QVERIFY(stored.hasAlphaChannel());
        QCOMPARE(coveredRect(stored.convertToFormat(QImage::Format_ARGB32)), QRect(0, 21, 128, 85));
        QCOMPARE(t.count(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(ids[1])), qint64(0));
        QCOMPARE(t.count(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(ids[2])), qint64(0));
        QCOMPARE(t.count("SELECT COUNT(*) FROM thumbnails;"), qint64(1));
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // A changed linked picture: new details, the thumbnail replaced under its id; a picture
    // that is no image any more loses its thumbnail.
    void updatingChangedExternalFiles()
    {
        TestDatabase t;
        const QString path = sources.filePath("update/pic.png");
        QVERIFY(writeFile(path, encodedPicture(64, 32, Qt::red)));
        QList<id> ids;
        QCOMPARE(addFiles(t, {path}, true, nullptr, &ids), QStringList());
        const id file = ids.value(0);
        const qint64 thumbId = t.count(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(file));
        QVERIFY(thumbId > 0);

        const QByteArray changed = encodedPicture(20, 100, Qt::blue);
        QVERIFY(writeFile(path, changed));
        FileWriter writer(t.db);
        bool stop = false;
        QVERIFY(writer.updateFile(file, &stop));
        QCOMPARE(t.count(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(file)), thumbId);
        QCOMPARE(t.count(QString("SELECT file_size FROM files WHERE file_id=%1;").arg(file)), qint64(changed.size()));
        QCOMPARE(t.count(QString("SELECT data_checksum FROM files WHERE file_id=%1;").arg(file)),
                 qint64(FileWriter::checksumOf(changed)));
        QImage stored;
        QVERIFY(stored.loadFromData(
            t.db->query(QString("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbId)).value(0).toByteArray()));
        QCOMPARE(coveredRect(stored.convertToFormat(QImage::Format_ARGB32)), QRect(51, 0, 25, 128));

        QVERIFY(writeFile(path, "no picture now"));
        QVERIFY(!writer.updateFile(file, &stop));
        QCOMPARE(t.count(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(file)), qint64(0));
        QCOMPARE(t.count("SELECT COUNT(*) FROM thumbnails;"), qint64(0));
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // A changed linked file of several blocks is hashed block by block; its new size and
    // checksum are those of its new bytes, and a file that is no more gives up nothing.
    void updatingChangedLargeFile()
    {
        TestDatabase t;
        const QString path = sources.filePath("update/large.bin");
        QVERIFY(writeFile(path, patternBytes(1000, 1)));
        QList<id> ids;
        QCOMPARE(addFiles(t, {path}, true, nullptr, &ids), QStringList());
        const id file = ids.value(0);
        const QByteArray changed = patternBytes(25000001, 9);
        QVERIFY(writeFile(path, changed));
        FileWriter writer(t.db);
        bool stop = false;
        QVERIFY(writer.updateFile(file, &stop));
        QCOMPARE(t.count(QString("SELECT file_size FROM files WHERE file_id=%1;").arg(file)), qint64(changed.size()));
        QCOMPARE(t.count(QString("SELECT data_checksum FROM files WHERE file_id=%1;").arg(file)),
                 qint64(FileWriter::checksumOf(changed)));
        QVERIFY(QFile::remove(path));
        QVERIFY(!writer.updateFile(file, &stop));
        QCOMPARE(t.count(QString("SELECT file_size FROM files WHERE file_id=%1;").arg(file)), qint64(changed.size()));
    }

    void imageNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("image");
        QTest::newRow("upper case suffix") << "Photo.JPG" << true;
        QTest::newRow("jpeg") << "x.jpeg" << true;
        QTest::newRow("png") << "a.png" << true;
        QTest::newRow("text") << "notes.txt" << false;
        QTest::newRow("no suffix") << "README" << false;
        QTest::newRow("dot in folder only") << "/some.dir/README" << false;
    }
    void imageNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, image);
        QCOMPARE(FileWriter::isImage(name), image);
    }

    void idCodes()
    {
        TestDatabase t;
        UnStoppable never;
        ExternalFileAdder adder(t.db, &never);
        const QRegularExpression pattern("^[BCDFGHJKLMNPRSTVWXYZ]{4}[2-9]{3}$");
        for (int i = 0; i < 2000; ++i) {
            const QString code = adder.generateIdCode();
            QVERIFY2(pattern.match(code).hasMatch(), qPrintable(code));
        }
        // A code that a file already has is never handed out again.
        FileAdder::seedIdCodes(4242);
        const QString first = adder.generateIdCode();
        t.rows().addFile(DatabaseFixture::File(QStringLiteral("x"), DatabaseFixture::Linked)
                             .withId(1)
                             .withStorage(1)
                             .withCode(first)
                             .withLoad(1)
                             .withThumbnail(0));
        FileAdder::seedIdCodes(4242);
        QVERIFY(adder.generateIdCode() != first);

        // Added files all get distinct codes.
        QStringList paths;
        for (int i = 0; i < 40; ++i) {
            paths << sources.filePath(QString("codes/f%1.txt").arg(i));
            QVERIFY(writeFile(paths.last(), QByteArray::number(i)));
        }
        QCOMPARE(addFiles(t, paths, false), QStringList());
        const QStringList codes = t.strings("SELECT id_code FROM files;");
        QCOMPARE(codes.size(), 41);
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), 41);
        for (const QString& c : codes)
            QVERIFY(pattern.match(c).hasMatch());
    }

    // A file that cannot be added says why, added as an ordinary user (the superuser reads
    // every file); nothing is stored for it.
    void theReasonAFileCannotBeAdded_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("reason");
        QTest::newRow("gone") << false << "it is no longer there";
        QTest::newRow("unreadable") << true << "permission denied";
    }
    void theReasonAFileCannotBeAdded()
    {
        QFETCH(bool, present);
        QFETCH(QString, reason);
        QTemporaryDir folder(QDir::rootPath() + "tmp/reason-XXXXXX");
        QVERIFY(folder.isValid());
        const QFile::Permissions everyone = QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner
                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder.path(), everyone));
        const QString path = folder.filePath("secret.txt");
        if (present) {
            QVERIFY(writeFile(path, "private"));
            QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        }
        QStringList command = {QCoreApplication::applicationDirPath() + "/helper_addfile", path};
        if (::geteuid() == 0)
            command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"} + command;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", QDir::rootPath() + "tmp");
        helper.setProcessEnvironment(env);
        helper.start(command.takeFirst(), command);
        QVERIFY2(helper.waitForFinished(120000), qPrintable(helper.errorString()));
        const QString text = present ? QString("The file %1 could not be opened: %2.").arg(path, reason)
                                     : QString("Can't add file %1: %2.").arg(path, reason);
        QCOMPARE(QString::fromUtf8(helper.readAllStandardOutput()).trimmed(),
                 "Error adding file : " + text + "\nfiles 0");
    }

    void rowsOfOneFile()
    {
        TestDatabase t;
        const QString spaced = sources.filePath("rows/  spaced name.txt ");
        const QString missing = sources.filePath("rows/gone.txt");
        QVERIFY(writeFile(spaced, "some text"));
        QList<id> ids;
        QStringList messages = addFiles(t, {spaced, missing}, false, nullptr, &ids);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(t.strings("SELECT file_name FROM files;"), QStringList{"spaced name.txt"});
        QCOMPARE(messages, QStringList{QString("The file %1 could not be opened: it is no longer there.")
                                           .arg(QFileInfo(missing).absoluteFilePath())});
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(1));
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // The stored checksum is that of the bytes stored, computed as they are written; a
    // file that changed after the duplicate check is checked again against the database.
    void checksumIsOfTheStoredBytes_data()
    {
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<bool>("stored");
        QTest::newRow("unchanged") << QByteArray("checked contents") << true;
        QTest::newRow("new contents") << QByteArray("changed contents") << true;
        QTest::newRow("a database file's contents") << QByteArray("in the database!") << false;
    }
    void checksumIsOfTheStoredBytes()
    {
        QFETCH(QByteArray, now);
        QFETCH(bool, stored);
        TestDatabase t;
        const QString twin = sources.filePath("known/twin.txt");
        QVERIFY(writeFile(twin, "in the database!"));
        QCOMPARE(addFiles(t, {twin}, false), QStringList());
        const QString path = sources.filePath("known/k.txt");
        QVERIFY(writeFile(path, "checked contents"));
        UnStoppable never;
        ExternalFileAdder adder(t.db, &never);
        adder.duplicateManager()->setupTempTables();
        // What the duplicate check recorded, then the file as it is when it is added.
        t.db->query("INSERT INTO fileSource_files VALUES (1, 'k.txt', ?, 'k.txt', 16, ?);", true,
                    {QFileInfo(path).absoluteFilePath(), qlonglong(FileWriter::checksumOf("checked contents"))});
        QVERIFY(writeFile(path, now));
        id fileId = 2, loadId = 2, thumbId = 1;
        File* record = nullptr;
        bool added = false;
        const QString message =
            adder.addFile(FileInfoWithTags(QFileInfo(path), idList()), fileId, loadId, thumbId, record, false, &added);
        delete record;
        QCOMPARE(added, stored);
        if (stored) {
            QCOMPARE(message, QString());
            QCOMPARE(t.count("SELECT data_checksum FROM files WHERE file_id=2;"), qint64(FileWriter::checksumOf(now)));
            QCOMPARE(storedContents(t.db, 2), now);
        } else {
            QCOMPARE(message, QString("The file %1 changed after it was checked for duplicates, and a file of the "
                                      "database now has its contents; it was not added.")
                                  .arg(QFileInfo(path).absoluteFilePath()));
            QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(1));
        }
        t.db->releaseSavepoint("s1");
        QVERIFY(t.db->commit());
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // A file that shrinks or grows between its opening and the end of its reading is not
    // stored, and is reported as changed (not as a database error).
    void fileChangedWhileRead_data()
    {
        QTest::addColumn<int>("poll");
        QTest::addColumn<qint64>("newSize");
        // Polls: the file, then one per block of 10,000,000 bytes.
        QTest::newRow("shrinks before its second block") << 3 << qint64(5000000);
        QTest::newRow("grows before its first block") << 2 << qint64(15000001);
    }
    void fileChangedWhileRead()
    {
        QFETCH(int, poll);
        QFETCH(qint64, newSize);
        TestDatabase t;
        const QString path = sources.filePath(QString("changing/c%1.bin").arg(poll));
        QVERIFY(writeFile(path, patternBytes(15000000, 3)));
        ActingStopper stopper(poll, [&] { QVERIFY(QFile::resize(path, newSize)); });
        const QStringList messages = addFiles(t, {path}, false, &stopper);
        QCOMPARE(messages, QStringList{QString("The file %1 changed while it was being read; it was not added.")
                                           .arg(QFileInfo(path).absoluteFilePath())});
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(0));
        QCOMPARE(t.count("SELECT COUNT(*) FROM storage;"), qint64(0));
    }

    // A listed name that has become a pipe is refused at once, without waiting for a writer.
    void pipeIsRefused()
    {
        TestDatabase t;
        const QString pipe = sources.filePath("pipe/p.bin");
        QDir().mkpath(QFileInfo(pipe).absolutePath());
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QFuture<QStringList> run = QtConcurrent::run([&] { return addFiles(t, {pipe}, false); });
        const bool ended = QTest::qWaitFor([&] { return run.isFinished(); }, 10000);
        if (!ended) { // release the reader before failing
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            run.waitForFinished();
        }
        QVERIFY(ended);
        QCOMPARE(run.result(), QStringList{QString("%1 is not a regular file (a pipe, socket or device); it was not "
                                                   "added.")
                                               .arg(QFileInfo(pipe).absoluteFilePath())});
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(0));
    }

    // storage_info rows without their storage rows (left by an older fault or another
    // program) are never taken over: new chains start past both tables.
    void blockIdsPastBothTables()
    {
        TestDatabase t;
        const QString first = sources.filePath("orphans/first.txt");
        QVERIFY(writeFile(first, "first"));
        QCOMPARE(addFiles(t, {first}, false), QStringList());
        for (int i = 2; i <= 4; ++i)
            QVERIFY(!t.db->query(QString("INSERT INTO storage_info VALUES (%1, 999999);").arg(i)).lastError().isValid());
        const QString big = sources.filePath("orphans/big.bin");
        const QByteArray bytes = patternBytes(20000001, 9);
        QVERIFY(writeFile(big, bytes));
        QList<id> ids;
        QCOMPARE(addFiles(t, {big}, false, nullptr, &ids), QStringList());
        QCOMPARE(ids.size(), 1);
        QVERIFY(storedContents(t.db, ids.first()) == bytes);
        QCOMPARE(t.count(QString("SELECT storage_id FROM files WHERE file_id=%1;").arg(ids.first())), qint64(5));
    }

    void unreadableFilesStayUncomputed()
    {
        TestDatabase t;
        UnStoppable never;
        ExternalFileAdder adder(t.db, &never);
        adder.duplicateManager()->setupTempTables();
        t.db->query("INSERT INTO fileSource_files VALUES (1, 'gone', ?, 'gone', 5, -1);", true,
                    {sources.filePath("nowhere/gone")});
        bool ok = true;
        QCOMPARE(FileWriter::hashFile(sources.filePath("nowhere/gone"), &never, &ok), 0u);
        QVERIFY(!ok);
        FileWriter writer(t.db);
        writer.updateSourceChecksum(1, &never);
        QCOMPARE(t.count("SELECT data_checksum FROM fileSource_files WHERE file_id=1;"), qint64(-1));
        t.db->rollback();
    }

    // A stop while the blocks of a large file are written undoes that file alone; the
    // next file's checksum starts from 0.
    void checksumsAhead();
    void checksumOfTheDuplicateCheck_data();
    void checksumOfTheDuplicateCheck();

    void stopInsideALargeFile()
    {
        TestDatabase t;
        const QString small = sources.filePath("stop/small.txt");
        const QString big = sources.filePath("stop/big.bin");
        QVERIFY(writeFile(small, "small"));
        QVERIFY(writeFile(big, patternBytes(25000000, 7)));
        // Polls: small (file, block), big (file, block 1, block 2): stop before block 2.
        CountingStopper stopper(5);
        QList<id> ids;
        bool stopped = false;
        addFiles(t, {small, big}, false, &stopper, &ids, &stopped);
        QVERIFY(stopped);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(1));
        QCOMPARE(t.count("SELECT COUNT(*) FROM storage;"), qint64(1));
        QCOMPARE(storageProblems(t.db), QStringList());

        const QString next = sources.filePath("stop/next.txt");
        QVERIFY(writeFile(next, "123456789"));
        ids.clear();
        QCOMPARE(addFiles(t, {next}, false, nullptr, &ids), QStringList());
        QCOMPARE(t.count(QString("SELECT data_checksum FROM files WHERE file_id=%1;").arg(ids.value(0))),
                 qint64(108589593));
        QCOMPARE(storageProblems(t.db), QStringList());
    }
};

// Hashing ahead: checksums kept for large files are given out only for the file as it
// was hashed, and only when its time stamps are old enough to tell a later change.
void TestFileWriter::checksumsAhead()
{
    const QString big = sources.filePath("ahead/big.bin");
    const QString small = sources.filePath("ahead/small.bin");
    const QByteArray bytes = patternBytes(maxBlockSize + 5, 41);
    QVERIFY(writeFile(big, bytes));
    QVERIFY(writeFile(small, "one block"));
    auto signature = [](const QString& path) {
        QFile f(path);
        return RegularFile::open(f, path) == RegularFile::Opened ? RegularFile::signatureOf(f) : RegularFile::Signature();
    };
    UnStoppable never;
    ChecksumAhead::Known known;
    {
        // Just written: the checksum is right, but not kept.
        ChecksumAhead ahead(&never);
        bool ok = false;
        QCOMPARE(ahead.hashNow(big, &ok), FileWriter::checksumOf(bytes));
        QVERIFY(ok);
        QVERIFY(!ahead.take(big, signature(big), &known));
        QCOMPARE(ahead.hashNow(sources.filePath("ahead/none"), &ok), 0u);
        QVERIFY(!ok);
    }
    ChecksumAhead ahead(&never);
    ahead.setRecentChangeMs(-1);
    ahead.hashInBackground({small, big});
    QTRY_VERIFY(ahead.take(big, signature(big), &known));
    QCOMPARE(known.checksum, FileWriter::checksumOf(bytes));
    QVERIFY(!ahead.take(small, signature(small), &known)); // one block: hashed as it is written
    QVERIFY(rewriteInPlace(big, 42, 100));
    QVERIFY(!ahead.take(big, signature(big), &known));
}

// Files of one size that a file of the database also has are hashed by the duplicate check;
// others are told apart by reading them side by side. The writer stores the check's checksum
// without hashing again, unless the file changed since (then the bytes read are hashed), and a
// file that changes while it is read is not stored. A file told apart by its bytes that
// changes into the bytes of a file stored meanwhile is refused as a duplicate.
void TestFileWriter::checksumOfTheDuplicateCheck_data()
{
    QTest::addColumn<int>("change"); // 0 none, 1 after the check, 2 while read, 3 into the other file
    QTest::addColumn<bool>("hashed"); // a file of the database has their size
    for (const bool hashed : {true, false}) {
        const char* kind = hashed ? "hashed" : "told apart";
        QTest::addRow("%s, unchanged", kind) << 0 << hashed;
        QTest::addRow("%s, changed after the check", kind) << 1 << hashed;
        QTest::addRow("%s, changed while read", kind) << 2 << hashed;
        QTest::addRow("%s, changed into the other file", kind) << 3 << hashed;
    }
}

void TestFileWriter::checksumOfTheDuplicateCheck()
{
    QFETCH(int, change);
    QFETCH(bool, hashed);
    TestDatabase t;
    if (hashed) {
        const QString older = sources.filePath(QString("older%1/o.bin").arg(change));
        QVERIFY(writeFile(older, patternBytes(maxBlockSize + 3, 99)));
        QCOMPARE(addFiles(t, {older}, false), QStringList());
    }
    const QString folder = sources.filePath(QString("checked%1%2").arg(change).arg(hashed));
    QStringList paths;
    QList<QByteArray> contents;
    for (int i = 0; i < 2; ++i) {
        paths << QDir(folder).absoluteFilePath(QString("f%1.bin").arg(i));
        QByteArray bytes = patternBytes(maxBlockSize + 3, 60);
        bytes[int(maxBlockSize)] = char(i); // alike but for one byte of the second block
        contents << bytes;
        QVERIFY(writeFile(paths.last(), bytes));
    }
    ArmedStopper stopper;
    QStringList messages;
    {
        ExternalFileAdder adder(t.db, &stopper);
        adder.setRecentChangeMs(-1);
        idList tags;
        const QList<FileInfoWithTags> toAdd =
            adder.groupAndGetNonDuplicates({FileInfoWithTags(QFileInfo(folder), idList())}, AddTarget(), tags, true);
        QCOMPARE(toAdd.size(), 2);
        if (change == 1)
            QVERIFY(rewriteInPlace(paths[0], 70, 100));
        if (change == 2) // polls: the file, its first block, its second block
            stopper.arm(3, [&] { QVERIFY(rewriteInPlace(paths[0], 71, 100)); });
        QList<FileInfoWithTags> order = toAdd;
        if (change == 3) {
            // f0 takes f1's bytes (its times those of a later change), and f1 is stored first.
            QVERIFY(writeFile(paths[0], contents[1]));
            std::reverse(order.begin(), order.end());
            QCOMPARE(order.first().first.fileName(), QString("f1.bin"));
        }
        id fileId = t.count("SELECT COUNT(*) FROM files;") + 1, loadId = fileId, thumbId = 1;
        for (const FileInfoWithTags& pair : order) {
            File* record = nullptr;
            const QString m = adder.addFile(pair, fileId, loadId, thumbId, record, false);
            delete record;
            if (!m.isEmpty())
                messages << m;
        }
    }
    t.db->releaseSavepoint("s1");
    QVERIFY(t.db->commit());
    const QString ofFolder = QStringLiteral(" FROM files WHERE file_name<>'o.bin'");
    if (change == 2) {
        QCOMPARE(messages, QStringList{QString("The file %1 changed while it was being read; it was not added.")
                                           .arg(paths[0])});
        QCOMPARE(t.count("SELECT COUNT(*)" + ofFolder), qint64(1));
    } else if (change == 3) {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(QString("The file %1 changed after it was checked for duplicates").arg(paths[0])),
                 qPrintable(messages[0]));
        QCOMPARE(t.strings("SELECT file_name" + ofFolder), QStringList{"f1.bin"});
    } else {
        QCOMPARE(messages, QStringList());
        QCOMPARE(t.count("SELECT COUNT(*)" + ofFolder), qint64(2));
    }
    // Every stored checksum is that of the stored bytes, which are the file's bytes now.
    QSqlQuery q = t.db->query("SELECT file_id, file_name, data_checksum" + ofFolder + " ORDER BY file_id;");
    do {
        const QByteArray stored = storedContents(t.db, q.value(0).toULongLong());
        QCOMPARE(stored, readFile(QDir(folder).absoluteFilePath(q.value(1).toString())));
        QCOMPARE(q.value(2).toUInt(), FileWriter::checksumOf(stored));
    } while (q.next());
    q.finish();
    QCOMPARE(storageProblems(t.db), QStringList());
}

TOVIK_TEST_MAIN(TestFileWriter)
#include "tst_filewriter.moc"
