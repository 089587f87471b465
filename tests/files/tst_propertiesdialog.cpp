// The properties dialog's text of a file record.

#include <QLabel>
#include <QtTest>

#include "files/file.h"
#include "files/propertiesdialog.h"
#include "testmain.h"

// Runs text() once for each row of text_data(): the row's values go into a File, and the label's
// whole text is compared with a common head plus the tail that the row expects for the two paths.
class TestPropertiesDialog : public QObject
{
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("absolutePath");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expectedTail");
        // An empty absolute path makes both path lines read "internal".
        QTest::newRow("internal") << QStringLiteral("beach") << QString() << QString()
                                  << QStringLiteral("Absolute path: internal\nRelative path: internal\n");
        // With an absolute path but no relative one, the second line stays empty instead of
        // reading "internal".
        QTest::newRow("absolute only") << QStringLiteral("beach") << QStringLiteral("/pics/a.jpg") << QString()
                                       << QStringLiteral("Absolute path: /pics/a.jpg\nRelative path: \n");
        QTest::newRow("both") << QStringLiteral("beach") << QStringLiteral("/pics/a.jpg") << QStringLiteral("../pics/a.jpg")
                              << QStringLiteral("Absolute path: /pics/a.jpg\nRelative path: ../pics/a.jpg\n");
        // Values may themselves contain %1 or %7; these must come out literally, not serve as
        // markers for a later substitution.
        QTest::newRow("placeholders in values") << QStringLiteral("%1 and %2") << QStringLiteral("/x/%7") << QString()
                                                << QStringLiteral("Absolute path: /x/%7\nRelative path: \n");
    }

    void text()
    {
        QFETCH(QString, description);
        QFETCH(QString, absolutePath);
        QFETCH(QString, relativePath);
        QFETCH(QString, expectedTail);
        // 2021-03-04 05:06:07 and 2022-01-02 03:04:05 UTC
        File file(7, 2048, 1614834367u, 1641092645u, 1, false, QStringLiteral("a.jpg"), description,
                  QStringLiteral("C000007"), absolutePath, relativePath);
        auto* dialog = new PropertiesDialog(&file, nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("File Properties"));
        const QString text = dialog->findChild<QLabel*>()->text();
        const QString format = QStringLiteral("ddd dd MMM yyyy hh:mm:ss");
        // One arg() call with all three strings substitutes in a single pass, so a description of
        // "%1 and %2" is not expanded again; chained calls would put the dates into it.
        const QString head = QStringLiteral("Name: a.jpg\nDescription: %1\nAdded: %2\nModified: %3\nSize: 2048 bytes\n")
                                 .arg(description, File::dateFromSeconds(1614834367u).toString(format),
                                      File::dateFromSeconds(1641092645u).toString(format));
        QCOMPARE(text, head + expectedTail);
        dialog->close(); // deletes itself
    }
};

TOVIK_TEST_MAIN(TestPropertiesDialog)
#include "tst_propertiesdialog.moc"
