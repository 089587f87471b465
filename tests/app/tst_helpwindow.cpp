#include "testmain.h"

#include <QPointer>
#include <QSettings>
#include <QTextBrowser>

#include "app/helpwindow.h"

// The reading windows of the Help menu: which page each opens and the stored geometry.
class TestHelpWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    void eachModeOpensItsPage_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("contains");
        QTest::newRow("quick start") << int(HelpWindow::QuickStartGuide) << "Quick Start Guide"
                                     << "QSGuideWindow/geometry" << "Tovik Quick Start Guide";
        QTest::newRow("licence") << int(HelpWindow::License) << "License" << "LicenseWindow/geometry"
                                 << "Licence Agreement";
        QTest::newRow("unknown") << 7 << "" << "" << "";
    }
    void eachModeOpensItsPage()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, key);
        QFETCH(QString, contains);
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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
        QSettings settings;
        if (key.isEmpty())
            QVERIFY(settings.allKeys().isEmpty());
        else
            QVERIFY(!settings.value(key).toByteArray().isEmpty());
    }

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
};

TOVIK_TEST_MAIN(TestHelpWindow)
#include "tst_helpwindow.moc"
