// Opens the image preview on a small database with one drawn picture and saves a
// screenshot of the window. Run by scripts/screenshot-preview.sh under a virtual display.
//   helper_previewshot OUTPUT.png

#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cstdio>

#include "database/database.h"
#include "database/utilities.h"
#include "files/previewbox.h"
#include "files/thumbnailwriter.h"
#include "databasefixture.h"
#include "testmain.h"

namespace {
// Draws a sunset in layers, each covering part of the one before, so the order of the calls
// matters. The sun spans y 380 to 560 (centre 470, radius 90), and the sea, filled afterwards from
// 520 down, hides its lowest 40 pixels.
QImage landscape()
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 520);
    sky.setColorAt(0, QColor(38, 60, 130));
    sky.setColorAt(0.6, QColor(230, 120, 90));
    sky.setColorAt(1, QColor(255, 200, 120));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 150));
    p.drawEllipse(QPointF(820, 470), 90, 90);
    QLinearGradient sea(0, 520, 0, 800);
    sea.setColorAt(0, QColor(40, 70, 120));
    sea.setColorAt(1, QColor(10, 25, 50));
    p.fillRect(QRect(0, 520, 1200, 280), sea);
    QPainterPath hills;
    hills.moveTo(0, 560);
    hills.cubicTo(200, 380, 380, 420, 520, 540);
    hills.lineTo(0, 600);
    hills.closeSubpath();
    p.setBrush(QColor(30, 45, 40));
    p.drawPath(hills);
    p.setBrush(QColor(255, 210, 140, 160));
    // Nine light stripes on the water, 26 pixels apart. The first starts at x 760, y 540 and is
    // 120 wide; the last (i = 8) starts at x 728, y 748 and is 104 wide.
    for (int i = 0; i < 9; ++i)
        p.drawRect(QRectF(760 + i * 4 - i * i, 540 + i * 26, 120 - i * 10 + i * i, 6));
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Called before the application object is built, so that what it prepares is in place when Qt
    // starts.
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    // The exit code tells the caller what went wrong: 2 for a missing argument, 1 for a later step
    // that failed, 0 for a saved picture.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pictures.tov"));
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 1;
    Database database;
    sharedDatabase = &database;
    if (database.open(path) != Database::OpenSuccess)
        return 1;

    // These bytes serve as stored contents, as the source of the thumbnail and as the basis of
    // size and checksum, so the row below agrees with what is stored.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    landscape().save(&buffer, "JPG", 90);
    quint64 thumbnailId = 0, nextThumbnailId = 1;
    if (!database.writeBlockChain(bytes, 1) ||
        !ThumbnailWriter::store(bytes, &thumbnailId, &nextThumbnailId, &database))
        return 1;
    DatabaseFixture(&database).addFile(DatabaseFixture::File(QStringLiteral("Sunset over the bay.jpg"))
                                           .withId(1)
                                           .withDescription(QStringLiteral("Evening walk along the coast, July"))
                                           .withSize(bytes.size())
                                           .withLoad(1)
                                           .withThumbnail(thumbnailId)
                                           .withChecksum(foldContentChecksum(0, bytes.constData(), bytes.size())));

    // The box is given the addresses of the model and the id list, so both are declared outside
    // the block in which it lives.
    QStringListModel model({QStringLiteral("Sunset over the bay.jpg")});
    const idList ids{1};
    int result = 0;
    {
        // The block ends the life of the box before the database is closed and the shared pointer
        // cleared.
        PreviewBox box(nullptr, &model, &ids, 0);
        box.resize(900, 660);
        box.show();
        if (!QTest::qWaitForWindowExposed(&box))
            return 1;
        // An exposed window is on the screen but has not necessarily painted its picture; the wait
        // lets events run for that.
        QTest::qWait(300);
        box.rotateClockwise(); // shows the save buttons; the picture is turned for the shot
        box.rotateAnticlockwise();
        QTest::qWait(300);
        // Reads the pixels from the screen rather than rendering the widget again, so the window
        // has to be visible at this moment.
        const QPixmap shot = box.screen()->grabWindow(box.winId());
        result = shot.save(output) ? 0 : 1;
        box.hideApplyEditButtons();
    }
    database.close();
    // The database is a local variable; the shared pointer must not outlive it.
    sharedDatabase = nullptr;
    return result;
}
