// Shows the thumbnail view over a new database of generated pictures and saves a picture
// of the window: helper_thumbnailshot <output.png> [count]
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/iconview.h"
#include "files/sorter.h"
#include "files/thumbnailcache.h"
#include "databasefixture.h"

namespace {

// Makes picture n different in hue, height, circle and number, so that mixed-up thumbnails show at
// a glance. For n = 3 the height is 320, the background hue 111, the circle's hue 291 and the
// number 4. Steps of 37 degrees repeat a hue only after 360 pictures.
QImage picture(int n)
{
    QImage image(320, 200 + (n % 4) * 40, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 160, 230));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((n * 37 + 180) % 360, 200, 180));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(60 + (n * 23) % 200, 60 + (n * 11) % 100), 50, 50);
    p.setPen(Qt::black);
    QFont font = p.font();
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(n + 1));
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // Text that is no number gives 0; the view then stays empty and the wait below ends as soon as
    // it finds no rows.
    const int count = argc > 2 ? QString(argv[2]).toInt() : 30;
    QTemporaryDir dir;
    const QString path = dir.filePath("pictures.tov");
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 3;
    Database database;
    sharedDatabase = &database;
    if (database.open(path) != Database::OpenSuccess)
        return 4;
    // One transaction around all the rows spares SQLite a commit for each insert.
    database.beginTransaction();
    DatabaseFixture rows(&database);
    for (int n = 0; n < count; ++n) {
        const id file = id(n + 1);
        // Scaled to fit 128 by 128 before it is padded: the first picture, 320 by 200, becomes 128
        // by 80.
        const QByteArray thumbnail = png(ThumbnailCache::padToThumbnail(
            picture(n).scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        rows.addFile(DatabaseFixture::File(QString("picture %1.png").arg(n + 1, 2, 10, QChar('0')))
                         .withId(file)
                         .withSize(1000)
                         .withCode(QString("C%1").arg(file))
                         .withLoad(1)
                         .withThumbnail(qint64(file), thumbnail));
    }
    database.commit();

    FileCache::loadIcons();
    ContentsModel model(nullptr, nullptr);
    model.iconMode = true;
    Sorter sorter;
    sorter.setSourceModel(&model);
    IconView view;
    view.setModel(&sorter);
    // In icon mode the model gives the name column the picture as well, so this one column
    // supplies both image and caption.
    view.setModelColumn(1);
    view.setWindowTitle("Tovik - thumbnails");
    view.resize(980, 880);
    view.show();
    // Returns before any row is there; the rows and thumbnails arrive while the loop below
    // processes events.
    model.query("SELECT DISTINCT * FROM files AS t0;");
    sorter.sort(1, Qt::AscendingOrder);

    // Until every picture of the view is shown (or 20 s).
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        // The row count is checked first, and the inner loop runs only if it matches, so no row is
        // asked for that has not arrived yet.
        bool all = model.rowCount() == count;
        for (int row = 0; all && row < count; ++row)
            all = ThumbnailCache::contains(model.idAt(row));
        if (all)
            break;
    }
    // A cached thumbnail is not yet a painted one: these further rounds let the view handle the
    // repaints still queued.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Printed after a timeout too, when a count below the number asked for shows what was still
    // lacking.
    std::fprintf(stderr, "rows %d, proxy rows %d, first rect %d,%d %dx%d, thumbnails cached %d\n", model.rowCount(),
                 sorter.rowCount(), view.visualRect(sorter.index(0, 1)).x(), view.visualRect(sorter.index(0, 1)).y(),
                 view.visualRect(sorter.index(0, 1)).width(), view.visualRect(sorter.index(0, 1)).height(),
                 ThumbnailCache::cachedCount());
    // Schedules a full repaint, which the next line carries out before the window is grabbed.
    view.viewport()->update();
    QApplication::processEvents();
    const bool saved = view.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    // The threads stop before the shared pointer is cleared, since they read through the database.
    // The exit code is 2 to 4 for failures before the window is shown and 5 if the picture could
    // not be saved.
    model.stopThreads();
    sharedDatabase = nullptr;
    return saved ? 0 : 5;
}
