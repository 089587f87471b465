// The image preview window: navigation, rotation written back into the database and onto
// the disk, slideshow timing and descriptions.

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QtEndian>
#include <QImageReader>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSqlQuery>
#include <QStringListModel>
#include <QtTest>

#include "database/utilities.h"
#include "files/filepreview.h"
#include "files/previewbox.h"
#include "filesfixture.h"
#include "imagefixtures.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "testmain.h"

namespace {
// A picture whose halves differ, so that a rotation shows: left half red, right half blue.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage decode(const QByteArray& bytes)
{
    return QImage::fromData(bytes);
}

// An uncompressed picture of about 10.8 MB as BMP.
QImage largePicture()
{
    QImage picture(1900, 1900, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    return picture;
}

// The CRC of a PNG chunk (over its type and data).
quint32 pngCrc(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// PNG data with a chunk of the given type put in before the picture data.
QByteArray withPngChunk(QByteArray png, const QByteArray& type, const QByteArray& data)
{
    const QByteArray chunk = bigEndian(quint32(data.size())) + type + data + bigEndian(pngCrc(type + data));
    png.insert(png.indexOf("IDAT") - 4, chunk);
    return png;
}

// The data of the first chunk of the type; null when there is none.
QByteArray pngChunkData(const QByteArray& png, const QByteArray& type)
{
    int at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (png.mid(at + 4, 4) == type)
            return png.mid(at + 8, int(length));
        at += int(length) + 12;
    }
    return QByteArray();
}

// A small picture of 16 bits a channel whose values no 8-bit picture holds, in a colour
// space of its own, with text entries.
QImage sixteenBitPicture()
{
    QImage picture(6, 4, QImage::Format_RGBA64);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor::fromRgba64(quint16(0x1234 + x * 0x0101), quint16(0x4321 + y * 0x0203),
                                                           quint16(0x0F0F + x * y), 0xFFFF));
    picture.setColorSpace(QColorSpace::AdobeRgb);
    picture.setText(QStringLiteral("Title"), QStringLiteral("Harbour at dawn"));
    picture.setText(QStringLiteral("Author"), QStringLiteral("The user"));
    return picture;
}

// Minimal EXIF data (a big-endian header with no entries).
const QByteArray exifData("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);

// JPEG data with EXIF camera data in an APP1 segment.
QByteArray jpegWithExif(const QImage& image)
{
    QByteArray jpeg = encode(image, "JPG", 95);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + exifData;
    QByteArray segment("\xFF\xE1", 2);
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xFF);
    jpeg.insert(2, segment + payload);
    return jpeg;
}

bool isReddish(QRgb c)
{
    return qRed(c) > 180 && qBlue(c) < 80;
}

bool isBluish(QRgb c)
{
    return qBlue(c) > 180 && qRed(c) < 80;
}
} // namespace

class TestPreviewBox : public QObject
{
    Q_OBJECT

    FilesFixture* fx = nullptr;
    QStringListModel* rows = nullptr;
    RecordingPrompter* prompter = nullptr;

    // An internal image: its bytes as a block chain, a thumbnail under the file's id.
    void addInternalImage(id file, const QString& name, const QByteArray& bytes)
    {
        FilesFixture::Row row;
        row.name = name;
        row.size = quint64(bytes.size());
        row.thumbnail = decode(bytes).scaled(32, 32);
        fx->addFile(file, row); // storage id = file id
        QVERIFY(sharedDatabase->writeBlockChain(bytes, file * 100));
        fx->run(QStringLiteral("UPDATE files SET storage_id=?, data_checksum=? WHERE file_id=?;"),
                {qint64(file * 100), foldContentChecksum(0, bytes.constData(), bytes.size()), qint64(file)});
    }

    QByteArray storedBytes(id file)
    {
        QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
        const id first = q.value(0).toULongLong();
        const qint64 size = q.value(1).toLongLong();
        q.finish();
        QByteArray bytes;
        if (!sharedDatabase->readBlockChain(first, size, &bytes))
            return QByteArray();
        return bytes;
    }

    int blockCount(id file)
    {
        QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT storage_id FROM files WHERE file_id=%1;").arg(file));
        id block = q.value(0).toULongLong();
        q.finish();
        int count = 0;
        while (block != 0 && count < 100) {
            ++count;
            QSqlQuery next =
                sharedDatabase->query(QStringLiteral("SELECT continue_id FROM storage_info WHERE storage_id=%1;").arg(block));
            block = next.isValid() ? next.value(0).toULongLong() : 0;
        }
        return count;
    }

    QImage storedThumbnail(id file)
    {
        QSqlQuery q = sharedDatabase->query(
            QStringLiteral("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=(SELECT thumbnail_id FROM files WHERE file_id=%1);")
                .arg(file));
        return q.isValid() ? decode(q.value(0).toByteArray()) : QImage();
    }

    std::unique_ptr<PreviewBox> open(const idList& ids, int row, QAbstractItemModel* model = nullptr)
    {
        rows->setStringList(QStringList(QVector<QString>(ids.size(), QStringLiteral("x")).toList()));
        return std::make_unique<PreviewBox>(nullptr, model ? model : rows, &ids, row);
    }

private slots:
    void initTestCase()
    {
        FileCache::registerMetaTypes();
    }

    void init()
    {
        QSettings().clear();
        prompter = new RecordingPrompter; // no box may wait for a click
        fx = new FilesFixture;
        QVERIFY(fx->open());
        rows = new QStringListModel(this);
    }

    void cleanup()
    {
        delete prompter;
        prompter = nullptr;
        delete rows;
        delete fx;
        fx = nullptr;
    }

    // Two clockwise rotations store the picture turned by 180 degrees, in its own format
    // (the text after the last dot), with a new thumbnail under the same thumbnail id.
    void twoClockwiseRotationsStoreTurnedPicture()
    {
        addInternalImage(1, QStringLiteral("holiday.2024.jpg"), encode(halves(64, 32), "JPG", 95));
        auto box = open({1}, 0);
        QSignalSpy thumbnailChanged(box.get(), &PreviewBox::changedThumbnail);
        box->rotateClockwise();
        box->rotateClockwise();
        box->applyEdit();
        QCOMPARE(thumbnailChanged.count(), 1);
        QCOMPARE(thumbnailChanged.first().first().value<id>(), id(1));

        const QByteArray bytes = storedBytes(1);
        QVERIFY(bytes.startsWith("\xFF\xD8")); // JPEG
        const QImage stored = decode(bytes);
        QCOMPARE(stored.size(), QSize(64, 32));
        QVERIFY(isBluish(stored.pixel(4, 16)));
        QVERIFY(isReddish(stored.pixel(60, 16)));

        QSqlQuery row = sharedDatabase->query(
            QStringLiteral("SELECT file_size, data_checksum, thumbnail_id FROM files WHERE file_id=1;"));
        QCOMPARE(row.value(0).toLongLong(), qint64(bytes.size()));
        QCOMPARE(row.value(1).toLongLong(), qint64(foldContentChecksum(0, bytes.constData(), bytes.size())));
        QCOMPARE(row.value(2).toULongLong(), quint64(1));
        row.finish();

        const QImage thumb = storedThumbnail(1);
        QCOMPARE(thumb.size(), QSize(128, 128));
        QVERIFY(isBluish(thumb.pixel(10, 64)));
        QVERIFY(isReddish(thumb.pixel(118, 64)));
        // The old blocks are gone: only the new chain is stored.
        QCOMPARE(sharedDatabase->listResults(QStringLiteral("SELECT count(*) FROM storage;")).value(0), quint64(1));
    }

    // A rotated PNG keeps what the file held: 16 bits a channel, its colour profile, its
    // text entries and its other chunks (camera data), in the database and on disk, without
    // a question.
    void rotatedPngKeepsDepthProfileAndText_data()
    {
        QTest::addColumn<bool>("internal");
        QTest::newRow("internal") << true;
        QTest::newRow("linked") << false;
    }
    void rotatedPngKeepsDepthProfileAndText()
    {
        QFETCH(bool, internal);
        const QImage picture = sixteenBitPicture();
        const QByteArray original = withPngChunk(encode(picture, "PNG"), "eXIf", exifData);
        QCOMPARE(decode(original).format(), QImage::Format_RGBA64);
        QCOMPARE(pngChunkData(original, "eXIf"), exifData);
        const QString path = fx->dir.filePath(QStringLiteral("harbour.png"));
        if (internal) {
            addInternalImage(41, QStringLiteral("harbour.png"), original);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
            f.close();
            FilesFixture::Row row;
            row.name = QStringLiteral("harbour.png");
            row.internal = false;
            row.absolutePath = path;
            row.relativePath = QStringLiteral("harbour.png");
            row.size = quint64(original.size());
            row.thumbnail = halves(30, 10);
            fx->addFile(41, row);
        }
        auto box = open({41}, 0);
        QCOMPARE(box->picture().format(), QImage::Format_RGBA64);
        box->rotateClockwise();
        box->applyEdit();
        QVERIFY(!box->hasUnsavedRotation());
        QCOMPARE(prompter->count(), 0);

        QByteArray bytes;
        if (internal) {
            bytes = storedBytes(41);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        QVERIFY(bytes.startsWith("\x89PNG"));
        const QImage stored = decode(bytes);
        QCOMPARE(stored.format(), QImage::Format_RGBA64);
        QCOMPARE(stored.size(), QSize(4, 6));
        const QImage expected = picture.transformed(QTransform().rotate(90));
        for (int y = 0; y < stored.height(); ++y)
            for (int x = 0; x < stored.width(); ++x)
                QCOMPARE(stored.pixelColor(x, y).rgba64(), expected.pixelColor(x, y).rgba64());
        QCOMPARE(stored.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
        QCOMPARE(stored.text(QStringLiteral("Title")), QStringLiteral("Harbour at dawn"));
        QCOMPARE(stored.text(QStringLiteral("Author")), QStringLiteral("The user"));
        QCOMPARE(pngChunkData(bytes, "eXIf"), exifData);
        QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT file_size, data_checksum FROM files WHERE file_id=41;"));
        QCOMPARE(q.value(0).toLongLong(), qint64(bytes.size()));
        QCOMPARE(q.value(1).toLongLong(), qint64(foldContentChecksum(0, bytes.constData(), bytes.size())));
    }

    // Where the format cannot keep what the file held, the user is asked before anything is
    // written, and told what goes; a refusal keeps the stored file and the unsaved rotation.
    void lossySaveAskedFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QStringList>("named"); // in the question; empty: no question
        QTest::addColumn<int>("answer");        // 0 Save, 1 Cancel

        const QByteArray jpeg = jpegWithExif(halves(32, 16));
        const QByteArray deep = encode(sixteenBitPicture(), "PNG");
        QTest::newRow("jpeg, saved") << "beach.jpg" << jpeg << QStringList{"JPEG", "loses detail", "camera data (EXIF)"}
                                     << 0;
        QTest::newRow("jpeg, cancelled") << "beach.jpeg" << jpeg << QStringList{"JPEG", "loses detail"} << 1;
        QTest::newRow("16 bits into a format of 8, cancelled")
            << "deep.bmp" << deep << QStringList{"64 bits a pixel become 32", "colour profile", "text entries"} << 1;
        QTest::newRow("16 bits into a format of 8, saved") << "deep.bmp" << deep << QStringList{"colour depth"} << 0;
        QTest::newRow("8-bit png, nothing to ask") << "plain.png" << encode(halves(20, 10), "PNG") << QStringList{}
                                                   << 0;
    }
    void lossySaveAskedFirst()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, original);
        QFETCH(QStringList, named);
        QFETCH(int, answer);
        addInternalImage(42, name, original);
        auto box = open({42}, 0);
        const QSize before = box->picture().size();
        box->rotateClockwise();
        prompter->choiceAnswers.enqueue(answer);
        QSignalSpy thumbnailChanged(box.get(), &PreviewBox::changedThumbnail);
        box->applyEdit();
        if (named.isEmpty()) {
            QCOMPARE(prompter->count(), 0);
        } else {
            QCOMPARE(prompter->count(), 1);
            const RecordingPrompter::Shown question = prompter->all().first();
            QCOMPARE(question.title, QStringLiteral("Save Rotated Image"));
            QCOMPARE(question.buttons, (QStringList{"Save", "Cancel"}));
            QVERIFY2(question.text.contains(name), qPrintable(question.text));
            for (const QString& part : named)
                QVERIFY2(question.text.contains(part), qPrintable(question.text));
        }
        const bool saved = named.isEmpty() || answer == 0;
        QCOMPARE(thumbnailChanged.count(), saved ? 1 : 0);
        QCOMPARE(box->hasUnsavedRotation(), !saved);
        const QByteArray stored = storedBytes(42);
        if (saved) {
            QVERIFY(stored != original);
            QCOMPARE(decode(stored).size(), before.transposed());
        } else {
            QVERIFY(stored == original);
            // The rotation can still be saved.
            box->applyEdit();
            QCOMPARE(prompter->count(), 2);
            QCOMPARE(decode(storedBytes(42)).size(), before.transposed());
        }
    }

    // A rotated PNG and its new thumbnail are stored compressed: PNG is lossless at every
    // level, and the lowest would store every pixel.
    void rotatedPngStoredCompressed()
    {
        const QImage picture = halves(400, 300);
        addInternalImage(3, QStringLiteral("plan.png"), encode(picture, "PNG"));
        auto box = open({3}, 0);
        box->rotateClockwise();
        box->applyEdit();
        const QByteArray bytes = storedBytes(3);
        QVERIFY(bytes.startsWith("\x89PNG"));
        QVERIFY2(bytes.size() < picture.width() * picture.height() / 4, qPrintable(QString::number(bytes.size())));
        const QImage stored = decode(bytes);
        QCOMPARE(stored.size(), QSize(300, 400));
        QVERIFY(isReddish(stored.pixel(150, 4)));
        QVERIFY(isBluish(stored.pixel(150, 396)));
        QSqlQuery thumb = sharedDatabase->query(
            QStringLiteral("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=(SELECT thumbnail_id FROM files WHERE file_id=3);"));
        QVERIFY(thumb.isValid());
        const QByteArray thumbBytes = thumb.value(0).toByteArray();
        thumb.finish();
        QVERIFY2(thumbBytes.size() < 128 * 128, qPrintable(QString::number(thumbBytes.size())));
        QCOMPARE(decode(thumbBytes).size(), QSize(128, 128));
    }

    // An encoding above the block size is stored as a chain of blocks and reads back as
    // it was written.
    void largeImageStoredAsSeveralBlocks()
    {
        const QImage picture = largePicture();
        addInternalImage(2, QStringLiteral("big.bmp"), encode(halves(40, 40), "BMP"));
        auto box = open({2}, 0);
        QVERIFY(box->writeEditedImage(QPixmap::fromImage(picture)));

        const QByteArray expected = encode(QPixmap::fromImage(picture).toImage(), "BMP", 90);
        QVERIFY(expected.size() > maxBlockSize);
        QVERIFY(blockCount(2) >= 2);
        const QByteArray stored = storedBytes(2);
        QCOMPARE(stored.size(), expected.size());
        QVERIFY(stored == expected);

        // A new window shows it.
        auto again = open({2}, 0);
        QCOMPARE(again->image().size(), QSize(1900, 1900));
    }

    // On a server the blocks of the chain take their ids from the storage sequence.
    void largeImageOnServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        delete fx; // a fresh shared instance for the server
        fx = new FilesFixture;
        QVERIFY(fx->openServer(pg.details()));
        addInternalImage(7, QStringLiteral("big.bmp"), encode(halves(40, 40), "BMP"));
        auto box = open({7}, 0);
        const QImage picture = largePicture();
        QVERIFY(box->writeEditedImage(QPixmap::fromImage(picture)));
        const QByteArray expected = encode(QPixmap::fromImage(picture).toImage(), "BMP", 90);
        QVERIFY(blockCount(7) >= 2);
        QVERIFY(storedBytes(7) == expected);
        box.reset();
        sharedDatabase->close();
    }

    // Nothing that could not be encoded or stored replaces the stored picture.
    void failedSaveKeepsStoredPicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("failStorage");
        QTest::newRow("name without extension") << QStringLiteral("picture") << false;
        QTest::newRow("unknown format") << QStringLiteral("picture.nosuchformat") << false;
        QTest::newRow("block insert fails") << QStringLiteral("picture.png") << true;
    }

    void failedSaveKeepsStoredPicture()
    {
        QFETCH(QString, name);
        QFETCH(bool, failStorage);
        const QByteArray original = encode(halves(20, 10), "PNG");
        addInternalImage(3, name, original);
        const QImage thumbBefore = storedThumbnail(3);
        auto box = open({3}, 0);
        box->rotateClockwise();
        if (failStorage) // after the old blocks and the thumbnail were replaced
            fx->run(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON storage BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
        QSignalSpy thumbnailChanged(box.get(), &PreviewBox::changedThumbnail);
        box->applyEdit();
        QCOMPARE(thumbnailChanged.count(), 0);
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Image Not Saved"));
        QVERIFY(storedBytes(3) == original);
        QCOMPARE(storedThumbnail(3), thumbBefore);
    }

    // A linked image is replaced on disk and its row follows the new file.
    void rotatedExternalImageReplacesFile()
    {
        const QString path = fx->dir.filePath(QStringLiteral("linked.png"));
        const QByteArray original = encode(halves(30, 10), "PNG");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
        }
        FilesFixture::Row row;
        row.name = QStringLiteral("linked.png");
        row.internal = false;
        row.absolutePath = path;
        row.relativePath = QStringLiteral("linked.png");
        row.size = quint64(original.size());
        row.thumbnail = halves(30, 10);
        fx->addFile(4, row);
        auto box = open({4}, 0);
        box->rotateAnticlockwise();
        box->applyEdit();

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray onDisk = f.readAll();
        const QImage turned = decode(onDisk);
        QCOMPARE(turned.size(), QSize(10, 30));
        QVERIFY(isReddish(turned.pixel(5, 28))); // the left half is at the bottom
        QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT file_size, data_checksum FROM files WHERE file_id=4;"));
        QCOMPARE(q.value(0).toLongLong(), qint64(onDisk.size()));
        QCOMPARE(q.value(1).toLongLong(), qint64(foldContentChecksum(0, onDisk.constData(), onDisk.size())));
        q.finish();
        QCOMPARE(storedThumbnail(4).size(), QSize(128, 128));
        QVERIFY(isReddish(storedThumbnail(4).pixel(64, 100)));
    }

    // With automatic saving, stepping to the next image stores the rotation first.
    void autoSavedRotationStoredBeforeNextImage()
    {
        QSettings().setValue(PreviewBox::autoSaveRotatedKey, true);
        addInternalImage(5, QStringLiteral("a.png"), encode(halves(20, 10), "PNG"));
        addInternalImage(6, QStringLiteral("b.png"), encode(halves(20, 10), "PNG"));
        auto box = open({5, 6}, 0);
        box->rotateClockwise();
        QCOMPARE(decode(storedBytes(5)).size(), QSize(20, 10));
        box->nextImage();
        QCOMPARE(box->currentFile(), id(6));
        QCOMPARE(decode(storedBytes(5)).size(), QSize(10, 20));
    }

    // Files that are no images are skipped; stepping wraps around; a row of the proxy is
    // mapped to the file of its source row.
    void navigationSkipsFilesWithoutPicture()
    {
        fx->addFile(10, QStringLiteral("notes.txt"));
        addInternalImage(11, QStringLiteral("only.png"), encode(halves(8, 8), "PNG"));
        fx->addFile(12, QStringLiteral("song.mp3"));
        const idList ids{10, 11, 12};
        QVERIFY_EXCEPTION_THROWN(open(ids, 0), PreviewBox::errorGettingImage);

        auto box = open(ids, 1);
        QSignalSpy showing(box.get(), &PreviewBox::showingFile);
        box->nextImage();
        QCOMPARE(box->currentFile(), id(11));
        box->lastImage();
        QCOMPARE(box->currentFile(), id(11));
        QCOMPARE(showing.count(), 2);

        addInternalImage(13, QStringLiteral("second.png"), encode(halves(8, 8), "PNG"));
        const idList four{10, 11, 12, 13};
        auto wrapped = open(four, 3);
        wrapped->nextImage(); // past the end: 10 (skipped), then 11
        QCOMPARE(wrapped->currentFile(), id(11));
        wrapped->lastImage(); // 10 skipped, wraps to 13
        QCOMPARE(wrapped->currentFile(), id(13));

        QSortFilterProxyModel descending;
        descending.setSourceModel(rows);
        descending.sort(0, Qt::DescendingOrder);
        rows->setStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        auto proxied = std::make_unique<PreviewBox>(nullptr, &descending, &four, 0);
        QCOMPARE(proxied->idForRow(0), id(13));
        QCOMPARE(proxied->idForRow(3), id(10));
        QCOMPARE(proxied->idForRow(4), id(0));
    }

    // The arrow keys step through the pictures as soon as the window opens; typed into the
    // description, they move the cursor there.
    void arrowKeysStepFromTheStart()
    {
        addInternalImage(21, QStringLiteral("one.png"), encode(halves(8, 8), "PNG"));
        addInternalImage(22, QStringLiteral("two.png"), encode(halves(8, 8), "PNG"));
        const idList ids{21, 22};
        auto box = open(ids, 0);
        box->show();
        QApplication::setActiveWindow(box.get());
        QVERIFY(QTest::qWaitForWindowActive(box.get()));
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY(!qobject_cast<QLineEdit*>(focused));
        QTest::keyClick(focused, Qt::Key_Right);
        QCOMPARE(box->currentFile(), id(22));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(box->currentFile(), id(21));

        auto* line = box->findChild<QLineEdit*>();
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Right);
        QCOMPARE(box->currentFile(), id(21));
    }

    // The first picture that the window shows fits the picture's place whole, as the
    // pictures it steps to do, also where it is larger than the window is high and wide.
    void firstPictureFitsAsTheOthers_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("window");

        QTest::newRow("large square") << QSize(2100, 2100) << QSize(800, 600);
        QTest::newRow("tall") << QSize(600, 1800) << QSize(800, 600);
        QTest::newRow("wide") << QSize(2400, 800) << QSize(640, 600);
        QTest::newRow("smaller than the window") << QSize(200, 150) << QSize(800, 600);
    }
    void firstPictureFitsAsTheOthers()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, window);
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QByteArray png = encode(image, "PNG");
        addInternalImage(31, QStringLiteral("first.png"), png);
        addInternalImage(32, QStringLiteral("second.png"), png);
        const idList ids{31, 32};
        QSettings().setValue(PreviewBox::keepOnTopKey, false);
        auto box = open(ids, 0);
        box->resize(window);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        auto* label = box->findChild<FilePreview*>();
        QVERIFY(label);
        const auto shown = [label] { return label->pixmap(Qt::ReturnByValue).size(); };
        const auto fits = [&] {
            const QSize place = label->contentsRect().size();
            const QSize size = shown();
            return !size.isEmpty() && size.width() <= place.width() && size.height() <= place.height()
                && (size == picture || size.width() >= place.width() - 2 || size.height() == place.height());
        };
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("%1x%2 shown in %3x%4")
                                            .arg(shown().width())
                                            .arg(shown().height())
                                            .arg(label->contentsRect().width())
                                            .arg(label->contentsRect().height())));
        const QSize first = shown();

        box->nextImage();
        QCOMPARE(box->currentFile(), id(32));
        QCOMPARE(shown(), first);
        box->lastImage();
        QCOMPARE(box->currentFile(), id(31));
        QCOMPARE(shown(), first);

        // Full screen hides the tool bar and the description: the picture takes their
        // place too, and gives it back afterwards.
        box->goFullScreen();
        QTRY_VERIFY(!box->findChild<QLineEdit*>()->isVisible());
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("%1x%2 shown in %3x%4 at full screen")
                                            .arg(shown().width())
                                            .arg(shown().height())
                                            .arg(label->contentsRect().width())
                                            .arg(label->contentsRect().height())));
        box->finishSlideshow();
        QTRY_VERIFY(box->findChild<QLineEdit*>()->isVisible());
        QTRY_VERIFY(fits());
    }

    // A picture that cannot be had is reported and skipped; the window stays usable.
    void unreadablePictureReportedAndSkipped_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("title");
        QTest::newRow("linked file gone") << 0 << QStringLiteral("File No Longer Present");
        QTest::newRow("block chain broken") << 1 << QStringLiteral("Error previewing image");
        QTest::newRow("block chain cyclic") << 2 << QStringLiteral("Error previewing image");
        QTest::newRow("bytes no picture") << 3 << QStringLiteral("Error previewing image");
        // 20,000 x 20,000 grey pixels: 2 MB as PNG, 400 MB decoded.
        QTest::newRow("picture too large") << 4 << QStringLiteral("Image Too Large");
    }

    void unreadablePictureReportedAndSkipped()
    {
        QFETCH(int, fault);
        QFETCH(QString, title);
        addInternalImage(60, QStringLiteral("a.png"), encode(halves(8, 8), "PNG"));
        addInternalImage(62, QStringLiteral("c.png"), encode(halves(8, 8), "PNG"));
        if (fault == 0) {
            FilesFixture::Row row;
            row.name = QStringLiteral("gone.png");
            row.internal = false;
            row.absolutePath = fx->dir.filePath(QStringLiteral("gone.png"));
            row.relativePath = QStringLiteral("gone.png");
            row.thumbnail = halves(8, 8);
            fx->addFile(61, row);
        } else if (fault == 4) {
            addInternalImage(61, QStringLiteral("b.png"), encode(halves(8, 8), "PNG"));
            const QByteArray huge = ImageFixtures::hugePng(20000, 20000);
            fx->run(QStringLiteral("UPDATE storage SET data=? WHERE storage_id=6100;"), {huge});
            fx->run(QStringLiteral("UPDATE files SET file_size=? WHERE file_id=61;"), {qint64(huge.size())});
        } else {
            const QByteArray bytes = fault == 3 ? QByteArray(300, 'x') : encode(halves(200, 200), "BMP");
            addInternalImage(61, QStringLiteral("b.png"), fault == 3 ? encode(halves(8, 8), "PNG") : bytes);
            if (fault == 3) {
                fx->run(QStringLiteral("UPDATE storage SET data=? WHERE storage_id=6100;"), {bytes});
                fx->run(QStringLiteral("UPDATE files SET file_size=300 WHERE file_id=61;"));
            } else {
                // Two blocks, the second missing or pointing back to the first.
                fx->run(QStringLiteral("DELETE FROM storage WHERE storage_id=6100;"));
                fx->run(QStringLiteral("DELETE FROM storage_info WHERE storage_id=6100;"));
                QVERIFY(sharedDatabase->insertBlock(bytes.left(100), 6100, 6101, true));
                if (fault == 2)
                    QVERIFY(sharedDatabase->insertBlock(bytes.mid(100, 100), 6101, 6100, true));
            }
        }
        auto box = open({60, 61, 62}, 0);
        box->nextImage();
        QCOMPARE(box->currentFile(), id(62));
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, title);
        QCOMPARE(box->image().size(), QSize(8, 8));
    }

    // A photo is shown upright, as its EXIF orientation says, and a rotation turns the
    // upright picture.
    void pictureShownUprightAndRotatedFromThere_data()
    {
        QTest::addColumn<bool>("internal");
        QTest::newRow("internal") << true;
        QTest::newRow("linked") << false;
    }
    void pictureShownUprightAndRotatedFromThere()
    {
        QFETCH(bool, internal);
        // Stored 64 x 32 with the red half on the left, to be turned a quarter clockwise:
        // upright it is 32 x 64 with the red half above.
        const QByteArray bytes = ImageFixtures::jpegWithOrientation(halves(64, 32), 6);
        const QString path = fx->dir.filePath(QStringLiteral("photo.jpg"));
        if (internal) {
            addInternalImage(30, QStringLiteral("photo.jpg"), bytes);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            FilesFixture::Row row;
            row.name = QStringLiteral("photo.jpg");
            row.internal = false;
            row.absolutePath = path;
            row.relativePath = QStringLiteral("photo.jpg");
            row.thumbnail = halves(8, 8);
            fx->addFile(30, row);
        }
        auto box = open({30}, 0);
        const QImage shown = box->image().toImage();
        QCOMPARE(shown.size(), QSize(32, 64));
        QVERIFY(isReddish(shown.pixel(16, 4)));
        QVERIFY(isBluish(shown.pixel(16, 60)));
        box->rotateClockwise();
        box->applyEdit();
        // The one box is the question before a JPEG is written again (answered Save).
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Save Rotated Image"));
        QByteArray stored = storedBytes(30);
        if (!internal) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            stored = file.readAll();
        }
        // The upright picture turned clockwise: the red half on the right.
        QImage written;
        QBuffer buffer(&stored);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        QVERIFY(reader.read(&written));
        QCOMPARE(written.size(), QSize(64, 32));
        QVERIFY(isBluish(written.pixel(4, 16)));
        QVERIFY(isReddish(written.pixel(60, 16)));
    }

    // A description is handed on only when it was edited.
    void descriptionSentOnlyWhenEdited()
    {
        addInternalImage(20, QStringLiteral("a.png"), encode(halves(8, 8), "PNG"));
        addInternalImage(21, QStringLiteral("b.png"), encode(halves(8, 8), "PNG"));
        fx->run(QStringLiteral("UPDATE files SET file_description='old text' WHERE file_id=20;"));
        auto box = open({20, 21}, 0);
        QSignalSpy described(box.get(), &PreviewBox::updateDescription);
        auto* line = box->findChild<QLineEdit*>();
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("old text"));
        box->nextImage();
        box->nextImage();
        QCOMPARE(described.count(), 0);

        line->setFocus();
        QTest::keyClicks(line, QStringLiteral(" and more"));
        box->nextImage();
        QCOMPARE(described.count(), 1);
        QCOMPARE(described.first().at(0).value<id>(), id(20));
        QCOMPARE(described.first().at(1).toString(), QStringLiteral("old text and more"));
        box.reset(); // the destructor sends nothing more
        QCOMPARE(described.count(), 1);
    }

    // A read-only database offers no rotation and no editing of the description.
    void readOnlyDatabaseOffersNoChanges()
    {
        addInternalImage(50, QStringLiteral("a.png"), encode(halves(8, 8), "PNG"));
        sharedDatabase->readOnly = true;
        auto box = open({50}, 0);
        sharedDatabase->readOnly = false;
        QStringList texts;
        for (QAction* action : box->findChildren<QAction*>())
            texts << action->text();
        QVERIFY(texts.contains(QStringLiteral("Next image")));
        QVERIFY(!texts.contains(QStringLiteral("Rotate clockwise")));
        QVERIFY(!texts.contains(QStringLiteral("Rotate anti-clockwise")));
        QVERIFY(!box->findChild<QLineEdit*>()->isEnabled());
    }

    // The dragged picture carries its file id as a big-endian 64-bit number.
    void dragPayloadHoldsFileId()
    {
        QCOMPARE(FilePreview::dragPayload(0x0102), QByteArray("\0\0\0\0\0\0\x01\x02", 8));
    }

    // The slideshow advances at the interval of the preference (7 seconds without one).
    void slideshowUsesPreferredInterval_data()
    {
        QTest::addColumn<QVariant>("seconds");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("default") << QVariant() << 7000;
        QTest::newRow("two seconds") << QVariant(2) << 2000;
    }

    void slideshowUsesPreferredInterval()
    {
        QFETCH(QVariant, seconds);
        QFETCH(int, expectedMs);
        if (seconds.isValid())
            QSettings().setValue(PreviewBox::slideshowIntervalKey, seconds);
        addInternalImage(30, QStringLiteral("a.png"), encode(halves(8, 8), "PNG"));
        addInternalImage(31, QStringLiteral("b.png"), encode(halves(8, 8), "PNG"));
        auto box = open({30, 31}, 0);
        box->show();
        box->startSlideshow();
        QVERIFY(box->isFullScreen());
        QCOMPARE(box->slideshowInterval(), expectedMs);
        QTimerEvent tick(box->slideshowTimerId());
        QCoreApplication::sendEvent(box.get(), &tick);
        QCOMPARE(box->currentFile(), id(31));

        QTest::keyClick(box.get(), Qt::Key_Escape); // full screen: back to normal
        QVERIFY(!box->isFullScreen());
        QCOMPARE(box->slideshowInterval(), 0);
        QSignalSpy closed(box.get(), &PreviewBox::closed);
        QTest::keyClick(box.get(), Qt::Key_Escape); // normal: closes
        QCOMPARE(closed.count(), 1);
    }

    // The running timer really advances the pictures.
    void slideshowTimerAdvances()
    {
        QSettings().setValue(PreviewBox::slideshowIntervalKey, 1);
        addInternalImage(40, QStringLiteral("a.png"), encode(halves(8, 8), "PNG"));
        addInternalImage(41, QStringLiteral("b.png"), encode(halves(8, 8), "PNG"));
        auto box = open({40, 41}, 0);
        box->startSlideshow();
        QTRY_COMPARE_WITH_TIMEOUT(box->currentFile(), id(41), 10000);
    }
};

TOVIK_TEST_MAIN(TestPreviewBox)
#include "tst_previewbox.moc"
