/*
 * Opens the help window in each of its modes and checks title, size, page text and the settings
 * key its geometry is stored under. The other tests read the HTML of the pages straight from the
 * resources and pull out pictures, links, anchors and table rows with regular expressions, then
 * hold them against the resource folder and the browser of a window. The tests share one state,
 * the application's settings, which are emptied before each test function and data row. Windows
 * that are closed are deleted later through the event queue, so a test must flush that queue
 * before it looks at the outcome.
 */
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTextBrowser>
#include <QTextStream>
#include <QUrl>
#include <QVariant>

#include "app/helpwindow.h"

// The reading windows of the Help menu: which page each opens and the stored geometry.
class TestHelpWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row too. A geometry stored by one row would otherwise
    // give the next window another size than the 660 x 635 expected below.
    void init() { QSettings().clear(); }

    void eachModeOpensItsPage_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("contains");
        QTest::newRow("manual") << int(HelpWindow::Manual) << "Manual" << "ManualWindow/geometry"
                                << "Tovik Manual";
        QTest::newRow("quick start") << int(HelpWindow::QuickStartGuide) << "Quick Start Guide"
                                     << "QSGuideWindow/geometry" << "Tovik Quick Start Guide";
        QTest::newRow("licence") << int(HelpWindow::License) << "License" << "LicenseWindow/geometry"
                                 << "Licence Agreement";
        // The empty strings of this row steer the checks: no page text for an empty "contains", no
        // stored setting at all for an empty "key".
        QTest::newRow("unknown") << 7 << "" << "" << "";
    }
    void eachModeOpensItsPage()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, key);
        QFETCH(QString, contains);
        // The window lives on the heap because closing deletes it; the QPointer turns null at that
        // moment, which is how the deletion is seen.
        QPointer<HelpWindow> window = new HelpWindow(mode);
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->centralWidget(), static_cast<QWidget*>(window->browser()));
        QCOMPARE(window->size(), QSize(660, 635));
        QCOMPARE(HelpWindow::geometryKeyOf(mode), key);
        const QString text = window->browser()->toPlainText();
        if (contains.isEmpty())
            QVERIFY(text.isEmpty());
        else
            QVERIFY2(text.contains(contains), qPrintable(text.left(200)));
        // Closing deletes the window and stores its geometry under the mode's key only.
        window->close();
        // The deletion waits as a posted event, and no event loop runs inside a test function to
        // deliver it, so it is sent by hand. The null receiver stands for all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
        QSettings settings;
        if (key.isEmpty())
            QVERIFY(settings.allKeys().isEmpty());
        else
            QVERIFY(!settings.value(key).toByteArray().isEmpty());
    }

    // Every picture that a page names is found by the window and loads; every in-page link
    // leads to an anchor of the page.
    void everyPictureAndLinkOfAPageResolves_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("hasPictures");
        QTest::newRow("manual") << int(HelpWindow::Manual) << true;
        QTest::newRow("quick start") << int(HelpWindow::QuickStartGuide) << false;
    }
    void everyPictureAndLinkOfAPageResolves()
    {
        QFETCH(int, mode);
        QFETCH(bool, hasPictures);
        const QString page = pageText(mode);
        QVERIFY(!page.isEmpty());
        // [^>]* keeps the match inside one tag, whatever attributes come before src: <img alt="x"
        // src="a.png"> gives "a.png".
        const QStringList pictures = matches(page, QStringLiteral("<img[^>]*\\ssrc=\"([^\"]+)\""));
        // With an empty list the loop below would pass without checking a thing. A false flag
        // makes no demand either way.
        if (hasPictures)
            QVERIFY(!pictures.isEmpty());
        HelpWindow window(mode);
        for (const QString& picture : pictures) {
            QVERIFY2(!QImage(QStringLiteral(":/help/") + picture).isNull(), qPrintable(picture));
            // The browser resolves the name as the page gives it.
            const QVariant loaded = window.browser()->loadResource(QTextDocument::ImageResource, QUrl(picture));
            // A resource that is not found gives an invalid variant, hence an empty byte array and
            // a null image, so the check fails on it.
            QVERIFY2(!QImage::fromData(loaded.toByteArray()).isNull(), qPrintable(picture));
        }
        const QSet<QString> anchors = toSet(matches(page, QStringLiteral("<a name=\"([^\"]+)\"")));
        // Only links that begin with "#" are collected; links to other places are not checked.
        for (const QString& link : matches(page, QStringLiteral("href=\"#([^\"]+)\"")))
            QVERIFY2(anchors.contains(link), qPrintable(link));
    }

    // No picture lies in the help resources without a page that shows it.
    void everyHelpPictureIsShownByAPage()
    {
        QSet<QString> named;
        // A picture counts as shown if either of the two pages names it, so both sets are joined
        // first.
        for (int mode : {int(HelpWindow::Manual), int(HelpWindow::QuickStartGuide)})
            named.unite(toSet(matches(pageText(mode), QStringLiteral("<img[^>]*\\ssrc=\"([^\"]+)\""))));
        const QStringList pictures =
            QDir(QStringLiteral(":/help")).entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files);
        QVERIFY(!pictures.isEmpty());
        // entryList() gives bare file names, so a page has to name the picture without a folder
        // for the two to match.
        for (const QString& picture : pictures)
            QVERIFY2(named.contains(picture), qPrintable(picture));
    }

    // The keys of the file area are in the manual's key table with what they do: Delete takes
    // the open node's tag away without a question, Shift+Delete deletes after one.
    void theKeyTableNamesTheDeleteKeysOfTheFileArea_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("effect");
        QTest::newRow("Delete") << "Delete" << "without a question";
        QTest::newRow("Shift+Delete") << "Shift+Delete" << "after you confirm";
    }
    void theKeyTableNamesTheDeleteKeysOfTheFileArea()
    {
        QFETCH(QString, key);
        QFETCH(QString, effect);
        const QString page = pageText(HelpWindow::Manual);
        const int keys = page.indexOf(QStringLiteral("<a name=\"keys\">"));
        QVERIFY(keys >= 0);
        // Cuts out the text from the anchor to the first table end after it. With the anchor at
        // 1000 and "</table>" at 1800, mid() takes 800 characters, so rows of later tables cannot
        // satisfy the test.
        const QString table = page.mid(keys, page.indexOf(QStringLiteral("</table>"), keys) - keys);
        bool found = false;
        // Matches rows of exactly three cells of plain text: the key, where it works, what it
        // does. A row with markup inside a cell is passed over.
        const QRegularExpression row(QStringLiteral("<tr><td>([^<]*)</td><td>([^<]*)</td><td>([^<]*)</td></tr>"));
        for (QRegularExpressionMatchIterator it = row.globalMatch(table); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // The key is compared whole, so the "Shift+Delete" row cannot stand in for "Delete";
            // the other two cells need only contain the words.
            if (m.captured(1) == key && m.captured(2).contains(QLatin1String("file list"))
                && m.captured(3).contains(effect))
                found = true;
        }
        QVERIFY(found);
    }

    // Both windows are open at once and share one settings key. The second closes last, so its 700
    // x 450 replaces the 500 x 400 of the first, and the third window has that size as soon as it
    // is constructed.
    void theLastClosedWindowGivesTheNextOneItsSize()
    {
        auto* first = new HelpWindow(HelpWindow::QuickStartGuide);
        auto* second = new HelpWindow(HelpWindow::QuickStartGuide);
        first->resize(500, 400);
        second->resize(700, 450);
        first->close();
        second->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        HelpWindow third(HelpWindow::QuickStartGuide);
        QCOMPARE(third.size(), QSize(700, 450));
    }

private:
    // Gives an empty string if the page cannot be opened.
    static QString pageText(int mode)
    {
        QFile file(HelpWindow::resourceOf(mode));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QString();
        QTextStream stream(&file);
        // Without this Qt 5 would decode by the locale, and the text could differ from machine to
        // machine.
        stream.setCodec("UTF-8");
        return stream.readAll();
    }
    // Returns the first capture group of each match, in page order with duplicates kept, so the
    // pattern needs a group.
    static QStringList matches(const QString& text, const QString& pattern)
    {
        QStringList found;
        QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
        while (it.hasNext())
            found << it.next().captured(1);
        return found;
    }
    static QSet<QString> toSet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }
};

TOVIK_TEST_MAIN(TestHelpWindow)
#include "tst_helpwindow.moc"
