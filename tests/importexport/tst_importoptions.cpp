/*
 * Drives the import options dialog through its boxes and compares what it shows, returns and
 * stores. The table rows give stored settings, clicks and the outcome as two compact strings; the
 * test behind them writes the settings, opens the dialog, clicks and compares. A second test goes
 * through the modal call instead, to tell accepting from rejecting. QSettings is the state they
 * share, and it decides how a dialog starts.
 */
#include "testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSettings>
#include <QTimer>

#include "importexport/databasecontentsselector.h"

namespace {
// The order fixes the position of each pair in the expectedStates strings, so a change here shifts
// every row.
const QStringList boxNames = {"Files",
                              "File Descriptions",
                              "Append Descriptions",
                              "Replace Descriptions",
                              "Tags",
                              "Tag Browsing Nodes",
                              "Tag Relationships",
                              "Tag to File Relationships",
                              "Tag Groups"};

// Matches the exact text among all descendants of the dialog. Null means no such box, which states
// shows as xx and rules reports as a failure.
QAbstractButton* button(QDialog& dialog, const QString& text)
{
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Every box as two letters, in the dialog's order: C checked or . not, E enabled or d
// disabled; xx for a box the dialog does not have.
QString states(QDialog& dialog)
{
    QStringList out;
    for (const QString& name : boxNames) {
        QAbstractButton* b = button(dialog, name);
        out << (b ? QString(b->isChecked() ? "C" : ".") + (b->isEnabled() ? "E" : "d") : QString("xx"));
    }
    return out.join(' ');
}

// The choice's flags in the order files, tags, tag relationships, browsing nodes, tag to
// file, tag groups, then the descriptions mode.
QString flags(const DatabaseContentsChoice& c)
{
    return QString("%1%2%3%4%5%6 %7")
        .arg(int(c.files))
        .arg(int(c.tags))
        .arg(int(c.tagRelationships))
        .arg(int(c.tagBrowsingNodes))
        .arg(int(c.tagToFile))
        .arg(int(c.tagGroups))
        .arg(c.descriptions);
}
} // namespace

// The "Import Options" dialog: its boxes, their rules, and the choice it returns and keeps.
class TestImportOptions : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each data row too, so what one row stores cannot reach the next.
    void init() { QSettings().clear(); }

    void rules_data()
    {
        QTest::addColumn<bool>("shell");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("expectedStates");
        QTest::addColumn<QString>("expectedFlags");

        const QVariantMap none;
        QTest::newRow("defaults") << false << none << QStringList() << "CE CE CE .E CE CE CE CE CE"
                                  << "111111 0";
        // With shell there is no Files box, yet the files flag is still 1.
        QTest::newRow("shell defaults") << true << none << QStringList() << "xx CE CE .E CE CE CE CE CE"
                                        << "111111 0";
        // Mode 2 unchecks File Descriptions; Append stays checked but is disabled.
        QTest::newRow("descriptions off") << false << QVariantMap{{"DCS/descriptions", 2}} << QStringList()
                                          << "CE .E Cd .d CE CE CE CE CE"
                                          << "111111 2";
        QTest::newRow("replace") << false << QVariantMap{{"DCS/descriptions", 1}} << QStringList()
                                 << "CE CE .E CE CE CE CE CE CE"
                                 << "111111 1";
        // A stored 7 is not one of the modes and is taken as 0, append.
        QTest::newRow("unknown mode") << false << QVariantMap{{"DCS/descriptions", 7}} << QStringList()
                                      << "CE CE CE .E CE CE CE CE CE"
                                      << "111111 0";
        QTest::newRow("tags unchecked") << false << none << QStringList{"Tags"} << "CE CE CE .E .E .d .d .d .d"
                                        << "100000 0";
        // Unchecking Tags clears and disables its four dependent boxes; checking it again enables
        // them but does not restore their checks, hence 110000.
        QTest::newRow("tags unchecked and checked") << false << none << QStringList{"Tags", "Tags"}
                                                    << "CE CE CE .E CE .E .E .E .E"
                                                    << "110000 0";
        QTest::newRow("tags stored off") << false << QVariantMap{{"DCS/tags", false}} << QStringList()
                                         << "CE CE CE .E .E .d .d .d .d"
                                         << "100000 0";
        // Clicking Files off takes File Descriptions and Tag to File Relationships with it: the
        // mode becomes 2 and the fifth flag 0.
        QTest::newRow("files unchecked") << false << none << QStringList{"Files"} << ".E .d Cd .d CE CE CE .d CE"
                                         << "011101 2";
        // Checked again, Files brings the descriptions back with mode 0, but Tag to File
        // Relationships is only enabled, not checked.
        QTest::newRow("files unchecked and checked") << false << none << QStringList{"Files", "Files"}
                                                     << "CE CE CE .E CE CE CE .E CE"
                                                     << "111101 0";
        // Files off from the settings differs from the click: the description boxes stay enabled
        // and the mode stays 0.
        QTest::newRow("files stored off") << false << QVariantMap{{"DCS/files", false}} << QStringList()
                                          << ".E CE CE .E CE CE CE .d CE"
                                          << "011101 0";
        QTest::newRow("shell ignores stored files") << true << QVariantMap{{"DCS/files", false}} << QStringList()
                                                    << "xx CE CE .E CE CE CE CE CE"
                                                    << "111111 0";
        QTest::newRow("shell tags unchecked") << true << none << QStringList{"Tags"} << "xx CE CE .E .E .d .d .d .d"
                                              << "100000 0";
        // The two description modes exclude each other: clicking Replace unchecks Append and gives
        // mode 1.
        QTest::newRow("some boxes stored off")
            << false << QVariantMap{{"DCS/tbn", false}, {"DCS/tr", false}, {"DCS/tf", false}, {"DCS/tg", false}}
            << QStringList{"Replace Descriptions"} << "CE CE .E CE CE .E .E .E .E"
            << "110000 1";
    }
    void rules()
    {
        QFETCH(bool, shell);
        QFETCH(QVariantMap, settings);
        QFETCH(QStringList, clicks);
        QFETCH(QString, expectedStates);
        QFETCH(QString, expectedFlags);
        {
            // The settings have to be in place before the dialog is constructed, or it would start
            // from its defaults.
            QSettings s;
            for (auto it = settings.begin(); it != settings.end(); ++it)
                s.setValue(it.key(), it.value());
        }
        DatabaseContentsSelector dialog(QFileInfo("/somewhere/source.tov"), nullptr, shell);
        QCOMPARE(dialog.windowTitle(), QString("Import Options"));
        for (const QString& name : clicks) {
            QAbstractButton* b = button(dialog, name);
            QVERIFY2(b, qPrintable(name));
            b->click();
        }
        QCOMPARE(states(dialog), expectedStates);
        const DatabaseContentsChoice choice = dialog.takeChoice();
        QCOMPARE(flags(choice), expectedFlags);
        QCOMPARE(choice.shell, shell);
        QCOMPARE(choice.source.filePath(), QString("/somewhere/source.tov"));

        // What OK stored is what the next dialog starts from.
        QSettings s;
        QCOMPARE(s.value("DCS/descriptions").toInt(), choice.descriptions);
        QCOMPARE(s.value("DCS/tags").toBool(), choice.tags);
        QCOMPARE(s.value("DCS/tf").toBool(), choice.tagToFile);
        if (shell) // neither read nor written
            QCOMPARE(s.value("DCS/files"), settings.value("DCS/files"));
        else
            QCOMPARE(s.value("DCS/files").toBool(), choice.files);
        // Not for shell: the second dialog is opened without it and would read DCS/files, so the
        // shell row that stores false there would lose its files flag.
        if (!shell) {
            DatabaseContentsSelector again(QFileInfo("/somewhere/source.tov"), nullptr, false);
            QCOMPARE(flags(again.takeChoice()), expectedFlags);
        }
    }

    void okAndCancel_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void okAndCancel()
    {
        QFETCH(bool, accept);
        // Tags starts off, so the single click turns it on, and a cancel has a stored value that
        // it must leave alone.
        QSettings().setValue("DCS/tags", false);
        // Queued before getChoice, which blocks in the dialog's own event loop; the timer fires
        // inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [accept] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            button(*dialog, "Tags")->click();
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        const DatabaseContentsChoice choice = DatabaseContentsSelector::getChoice(QFileInfo("/x/source.tov"), nullptr, false);
        QSettings s;
        if (accept) {
            // Tags is on from the click; its four dependents stay off because the stored value had
            // cleared them.
            QCOMPARE(flags(choice), QString("110000 0"));
            QCOMPARE(choice.source.filePath(), QString("/x/source.tov"));
            // Accepting writes seven keys: one for each of the six flags and one for the
            // descriptions mode.
            QCOMPARE(s.allKeys().size(), 7);
        } else {
            QVERIFY(choice.isEmpty());
            QVERIFY(!choice.source.exists());
            QCOMPARE(flags(choice), QString("000000 0"));
            // Cancelling writes nothing: the key stored at the start is still the only one, and
            // the click has not changed it.
            QCOMPARE(s.allKeys(), QStringList{"DCS/tags"});
            QCOMPARE(s.value("DCS/tags").toBool(), false);
        }
    }
};

TOVIK_TEST_MAIN(TestImportOptions)
#include "tst_importoptions.moc"
