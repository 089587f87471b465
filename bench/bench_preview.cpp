// Measures the image preview on a local database: opening a stored picture (reading its
// block chain and decoding it) and saving a rotation (encoding, re-blocking the contents in
// one transaction, the new thumbnail), for a JPEG photo and an uncompressed BMP above the
// block size; prints times and the peak memory of the process.
//
// Usage: bench_preview [width] [height]   (default 4000 x 3000)

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "database/database.h"
#include "database/utilities.h"
#include "files/previewbox.h"
#include "files/thumbnailwriter.h"

namespace {

// Lets warnings and worse through to stderr. Debug and info are tested by name because QtInfoMsg
// has the highest number in the enum, so comparing numbers would not sort by severity.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Reads the kernel's high-water mark, which does not fall when memory is freed, so the figure
// covers the whole run so far. A line "VmHWM:   51200 kB" gives 51200; without /proc or that line
// the result is -1.
long peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Draws the same picture for the same size, so runs can be compared. Both sizes must be above
// zero, as they are divisors below. At 4000 x 3000, i = 1 gives hue 37, centre (3919, 2729) and
// radii of 21.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(20, 40, 120));
    g.setColorAt(1, QColor(250, 180, 90));
    p.fillRect(image.rect(), g);
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 200, 220));
        p.drawEllipse(QPoint((i * 7919) % width, (i * 104729) % height), 20 + i % 90, 20 + i % 70);
    }
    return image;
}

bool store(Database& db, id file, const QString& name, const QByteArray& bytes)
{
    quint64 thumbnailId = 0, next = file;
    const id first = db.newStorageId();
    if (!db.writeBlockChain(bytes, first) || !ThumbnailWriter::store(bytes, &thumbnailId, &next, &db))
        return false;
    // The row goes in last because it carries the storage and thumbnail ids; if either write above
    // fails, no row is added.
    return db.query(QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                                   "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, "
                                   "internal) VALUES (?, ?, '', ?, 0, 0, ?, 1, ?, ?, ?, 1);"),
                    true,
                    {qint64(file), name, qint64(bytes.size()), QStringLiteral("B%1").arg(file), qint64(first),
                     thumbnailId, foldContentChecksum(0, bytes.constData(), bytes.size())})
        .isActive();
}

void measure(const QString& name, id file, QStringListModel* model)
{
    // The box gets this list by address, so the list is declared first and outlives it.
    const idList ids{file};
    QElapsedTimer t;
    t.start();
    PreviewBox box(nullptr, model, &ids, 0);
    const qint64 openMs = t.elapsed();
    // The turn itself falls in neither figure, since the clock restarts after it.
    box.rotateClockwise();
    t.restart();
    box.applyEdit();
    const qint64 saveMs = t.elapsed();
    QByteArray stored;
    // Looks up the storage id after the save and decodes what the database now holds. A saved turn
    // of 4000 x 3000 shows as 3000 x 4000; bytes that cannot be decoded give 0 x 0.
    sharedDatabase->readBlockChain(sharedDatabase->query(QStringLiteral("SELECT storage_id FROM files WHERE file_id=%1;").arg(file)).value(0).toULongLong(),
                                   qint64(sharedDatabase->getFileSize(file)), &stored);
    const QSize storedSize = QImage::fromData(stored).size();
    std::printf("%-10s %9lld bytes  open %6lld ms  rotate+save %6lld ms, stored %d x %d%s\n", qPrintable(name),
                (long long)sharedDatabase->getFileSize(file), (long long)openMs, (long long)saveMs,
                storedSize.width(), storedSize.height(), box.hasUnsavedRotation() ? "  (NOT SAVED)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    QTemporaryDir home;
    // Set before any QSettings object is made here, so the run keeps off the user's own settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    const int width = argc > 1 ? atoi(argv[1]) : 4000;
    const int height = argc > 2 ? atoi(argv[2]) : 3000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tov"));
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 1;
    Database db;
    sharedDatabase = &db;
    if (db.open(path) != Database::OpenSuccess)
        return 1;

    const QImage image = photo(width, height);
    QByteArray jpeg, bmp;
    {
        // Both buffers write into the arrays and close with this scope, before the arrays are
        // used. The BMP takes 3 bytes a pixel, about 36 MB at the default size.
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        image.save(&b, "JPG", 90);
        QBuffer c(&bmp);
        c.open(QIODevice::WriteOnly);
        image.save(&c, "BMP");
    }
    if (!store(db, 1, QStringLiteral("photo.jpg"), jpeg) || !store(db, 2, QStringLiteral("scan.bmp"), bmp))
        return 1;
    std::printf("picture %d x %d, %d cores\n", width, height, QThread::idealThreadCount());
    QStringListModel model({QStringLiteral("x")});
    measure(QStringLiteral("JPEG"), 1, &model);
    measure(QStringLiteral("BMP"), 2, &model);
    // The 32-bit source image (48 MB at the default size) and both encoded copies are still held,
    // so they count in the peak.
    std::printf("peak memory %ld kB\n", peakMemoryKb());
    db.close();
    // Cleared while db still exists, so the global never points to a destroyed local.
    sharedDatabase = nullptr;
    return 0;
}
