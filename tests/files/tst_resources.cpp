/*
 * Checks the pictures and texts that the program reads through Qt's resource paths. The resources
 * are registered once, before the test functions run. The pictures are then decoded and compared
 * by size, content and path spelling, an unknown path must fail without a message, and the GIF
 * must really move. The style sheet is read as text, and the picture paths found in it are loaded
 * in turn, which ties the sheet to the pictures it needs.
 */
#include "testmain.h"

#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>

#include "resources/tovikresources.h"

class TestResources : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before the other test functions, so the registration precedes every
    // resource path opened below.
    void initTestCase() { initTovikResources(); }

    void iconsHaveTheirSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const QSize s128(128, 128), s64(64, 64), s32(32, 32), s16(16, 16), s17(17, 17), s12(12, 12), s8(8, 8);
        QTest::newRow("tovik") << ":/icons/tovik.png" << QSize(256, 256);
        QTest::newRow("splash") << ":/misc/tovikSplash.png" << QSize(320, 200);
        // The name is both the row's label and the variable part of the path: "pdf" gives
        // ":/icons/pdf.png".
        for (const char* n : {"paper", "pdf", "word", "excel", "music", "video", "loadingthumbnail", "iconView",
                              "edit", "search", "showAllDocks"})
            QTest::newRow(n) << QString(":/icons/%1.png").arg(n) << s128;
        QTest::newRow("missing") << ":/icons/missing.png" << s64;
        QTest::newRow("slideshow") << ":/icons/slideshow.png" << s64;
        // One pixel taller than wide, so it cannot join the 32 x 32 group below.
        QTest::newRow("fullscreen") << ":/icons/fullscreen.png" << QSize(32, 33);
        for (const char* n : {"last", "next", "rotate", "rotate-anti", "add", "addFiles", "amperstand", "close",
                              "delete", "extract", "folder", "import", "minus", "new", "newTag3", "or", "zoom100",
                              "deleteLink", "export", "tag"})
            QTest::newRow(n) << QString(":/icons/%1.png").arg(n) << s32;
        for (const char* n : {"linkIcon", "listView", "arrow_left", "arrow_right", "arrow_left_disabled",
                              "arrow_right_disabled"})
            QTest::newRow(n) << QString(":/icons/%1.png").arg(n) << s16;
        for (const char* n : {"vline", "branch-more-dot", "branch-end-dot", "branch-more-directed",
                              "branch-end-directed"})
            QTest::newRow(n) << QString(":/icons/%1.png").arg(n) << s17;
        QTest::newRow("branch-open") << ":/icons/branch-open.png" << s12;
        QTest::newRow("branch-closed") << ":/icons/branch-closed.png" << s12;
        QTest::newRow("current") << ":/icons/current.png" << s8;
        QTest::newRow("tagMark") << ":/icons/tagMark.png" << s8;
    }
    void iconsHaveTheirSizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image(name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
        // Something is drawn, and the picture is not one flat colour.
        QSet<QRgb> colours;
        // pixel() includes alpha, so an opaque and a transparent pixel count as different colours;
        // a picture filled with a single value leaves one entry in the set and fails.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 1);
    }

    void bothPrefixesNameTheSamePicture()
    {
        const QImage a(":icons/add.png");
        const QImage b(":/icons/add.png");
        // Two null images compare equal, so without this check the comparison would also pass if
        // neither path worked.
        QVERIFY(!a.isNull());
        QCOMPARE(a, b);
        QCOMPARE(QImage(":misc/tovikSplash.png"), QImage(":/misc/tovikSplash.png"));
    }

    void unknownPathGivesEmptyPictureSilently()
    {
        // The handler is a plain function pointer and its lambda can capture nothing, so the
        // counter has to be static; it is set to zero for each run.
        static int messages;
        messages = 0;
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++messages; });
        // The results are kept in variables and checked after the old handler is back, because a
        // failing QVERIFY returns at once and would leave the counting handler installed.
        const bool pixmapNull = QPixmap(":/icons/nothing-here.png").isNull();
        const bool iconNull = QIcon(":/icons/nothing-here.png").pixmap(16).isNull();
        qInstallMessageHandler(previous);
        QVERIFY(pixmapNull);
        QVERIFY(iconNull);
        QCOMPARE(messages, 0);
    }

    void busyIndicatorIsAnAnimation()
    {
        QMovie movie(":/icons/progress.gif");
        QVERIFY(movie.isValid());
        QVERIFY(movie.frameCount() > 1);
        QImageReader reader(":/icons/progress.gif");
        const QImage first = reader.read();
        // Each read() moves on by one frame; this one is dropped so that the first can be compared
        // with the third. A failed read gives a null image, which the size checks catch.
        reader.read();
        const QImage third = reader.read();
        QCOMPARE(first.size(), QSize(16, 16));
        QCOMPARE(third.size(), QSize(16, 16));
        QVERIFY(first != third);
        // The corners are transparent.
        QCOMPARE(qAlpha(first.pixel(0, 0)), 0);
    }

    void styleSheetAndLicence()
    {
        QFile sheet(":/misc/styleSheet.txt");
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(sheet.readAll());
        for (const char* needle : {"solitaryTabBar", "feedbackButton", "trView", "tbView", "vline.png",
                                   "branch-more-dot.png", "branch-end-directed.png", "branch-open.png",
                                   "branch-closed.png", "rgb(230, 255, 230)"})
            QVERIFY2(text.contains(needle), needle);
        // Every picture that the style sheet names exists.
        QRegularExpression url("url\\((:[^)]+)\\)");
        auto it = url.globalMatch(text);
        int pictures = 0;
        while (it.hasNext()) {
            const QString path = it.next().captured(1);
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
            ++pictures;
        }
        // Without a minimum, a sheet in which the pattern matches nothing would pass the loop
        // unchecked. A picture named twice counts twice.
        QVERIFY(pictures >= 7);
        QFile licence(":/misc/TovikEULA.txt");
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QVERIFY(licence.size() > 100);
    }
};

TOVIK_TEST_MAIN(TestResources)
#include "tst_resources.moc"
