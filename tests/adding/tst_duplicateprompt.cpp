/*
 * Builds duplicate prompts from hand-made lists of candidates and checks the label texts, check
 * boxes, layout and returned ids. Two database files, stored once before the tests run, are the
 * ones the candidates refer to by id 1 and 2. Most tests construct the dialog directly and inspect
 * its child widgets, changing boxes or pressing buttons before asking for the selected ids. The
 * last test goes through the static entry point instead, which runs the dialog modally, so it has
 * to arrange the answer before making the call.
 */
#include "testmain.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

#include "adding/duplicateprompt.h"
#include "addingfixture.h"
#include "recordingprompter.h"

using namespace AddingFixture;

namespace {
// The modification time is fixed so that tests can compute the exact date string a label must
// show. Only the id comes back from the prompt; text and size matter for display.
PresentableDuplicate candidate(id i, const QString& text, qint64 size = 10)
{
    PresentableDuplicate d;
    d.id = i;
    d.text = text;
    d.size = size;
    d.lastModified = QDateTime::fromSecsSinceEpoch(1000000000);
    return d;
}

// The search is recursive, so labels nested inside the scroll area are found too. Tests look for
// whole strings in the result, so a label matches only if its complete text is equal.
QStringList labelTexts(const QWidget& w)
{
    QStringList texts;
    for (QLabel* l : w.findChildren<QLabel*>())
        texts << l->text();
    return texts;
}

// Returns the first button whose text is exactly equal, or null if there is none. The null result
// is used to prove that a button is absent.
QPushButton* buttonNamed(const QWidget& w, const QString& text)
{
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
} // namespace

// The duplicate prompt: its texts, its check boxes and what it returns.
class TestDuplicatePrompt : public QObject
{
    Q_OBJECT

    RecordingPrompter prompter;
    TestDatabase t;

private slots:
    void initTestCase()
    {
        // A failure here, in the setup function, keeps Qt Test from running any of the test
        // functions.
        QVERIFY(t.db);
        // Two linked files without path rows; the first carries both tags.
        const struct {
            id file;
            const char* name;
            qint64 size;
            const char* code;
            quint64 checksum;
        } files[] = {{1, "one.txt", 11, "BBBB222", 5}, {2, "<b>two</b>.txt", 22, "BBBB223", 6}};
        // One number serves as both file id and storage id, so the id lists in the tests can
        // simply name 1 and 2.
        for (const auto& f : files)
            t.rows().addFile(DatabaseFixture::File(QString::fromUtf8(f.name), DatabaseFixture::Linked)
                                 .withId(f.file)
                                 .withStorage(f.file)
                                 .withSize(f.size)
                                 .withDates(0, 1000000000)
                                 .withCode(QString::fromLatin1(f.code))
                                 .withLoad(1)
                                 .withThumbnail(0)
                                 .withChecksum(f.checksum));
        // Red has the lower id and is added first; the name match test expects the tags listed as
        // "red, blue", which is not alphabetical order.
        t.rows().addTag(QStringLiteral("red"), 1);
        t.rows().addTag(QStringLiteral("blue"), 2);
        t.rows().link(1, 1);
        t.rows().link(1, 2);
    }

    void contentMatchesOnly()
    {
        PresentableDuplicates d;
        // Three candidates share one pair of database matches, which calls for the plural wording.
        // The next group has a single match and calls for the singular.
        d.contentMatches << qMakePair(QList<PresentableDuplicate>{candidate(5, "/a/x.txt"), candidate(6, "/a/y.txt"),
                                                                  candidate(7, "/a/z.txt")},
                                      idList{1, 2});
        d.contentMatches << qMakePair(QList<PresentableDuplicate>{candidate(8, "/b/w.txt")}, idList{1});
        d.externalContentMatches << qMakePair(QList<PresentableDuplicate>{candidate(9, "/c/copy.txt")},
                                              candidate(10, "/c/orig.txt"));
        DuplicatePrompt prompt(d, nullptr, QString());
        // The leading space remains because the title prefix passed in is empty; with "Import" the
        // title becomes "Import Duplicates".
        QCOMPARE(prompt.windowTitle(), QString(" Duplicates"));
        QCOMPARE(prompt.size(), QSize(600, 600));
        // Content matches offer no choice, so there is nothing to check and no need for the
        // buttons that check or uncheck everything.
        QVERIFY(prompt.checkBoxes.isEmpty());
        QVERIFY(!buttonNamed(prompt, "Select all") && !buttonNamed(prompt, "Deselect all"));
        const QStringList labels = labelTexts(prompt);
        // The five are 3 + 1 candidates matching database files, plus 1 matching another file
        // being added. The file it matched, id 10, is not counted.
        QVERIFY(labels.contains("The following 5 files will not be added to the database:"));
        const QString pad(46, ' ');
        const QString plural = "    Content matched the following files in the database:\n" + pad + "one.txt\n" + pad +
                               "<b>two</b>.txt\n";
        // A whole group is one label, with the list of matches repeated after each candidate. Only
        // the newline at the very end is dropped, hence chopped(1) on the last repeat.
        QVERIFY(labels.contains("/a/x.txt" + plural + "/a/y.txt" + plural + "/a/z.txt" + plural.chopped(1)));
        QVERIFY(labels.contains("/b/w.txt    Content matched the following file in the database:\n" + pad + "one.txt"));
        QVERIFY(labels.contains("/c/copy.txt    Content matched /c/orig.txt, which was added to the database."));
        // Stored names are shown as text, never as markup.
        for (QLabel* l : prompt.findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QCOMPARE(prompt.selectedFiles(), idList());
    }

    void nameMatches()
    {
        PresentableDuplicates d;
        // A single candidate gives the singular sentence, "the checked file", even though it
        // matches two database files.
        d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(5, "/new/one.txt", 33)}, idList{1, 2});
        {
            DuplicatePrompt prompt(d, nullptr, "Import");
            QCOMPARE(prompt.windowTitle(), QString("Import Duplicates"));
            const QStringList labels = labelTexts(prompt);
            QVERIFY(labels.contains(
                "The following files have matching names. Deselect the checked file if you do not want it added."));
            QVERIFY(labels.contains("one.txt"));
            const QString date = QDateTime::fromSecsSinceEpoch(1000000000).toLocalTime().toString(Qt::TextDate);
            // Both database files share one label. The second file has no tags, so its entry goes
            // straight from the date to the line end without a tag line.
            QVERIFY(labels.contains("Database file: one.txt   Size: 11 Last Modified: " + date +
                                    "\n           Tags: red, blue\nDatabase file: <b>two</b>.txt   Size: 22 Last Modified: " +
                                    date + "\n"));
            QCOMPARE(prompt.checkBoxes.size(), 1);
            QCOMPARE(prompt.checkBoxes[0].first->text(),
                     "/new/one.txt  Size: 33  Last Modified: " + candidate(5, "").lastModified.toString(Qt::TextDate));
            QVERIFY(prompt.checkBoxes[0].first->isChecked());
        }
        // This group has no database files: two new files clash only with each other. With three
        // candidates in total the sentence turns plural.
        d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(6, "/new/two.txt"), candidate(7, "/other/two.txt")},
                                   idList());
        DuplicatePrompt prompt(d, nullptr, QString());
        QVERIFY(labelTexts(prompt).contains(
            "The following files have matching names. Deselect those you do not want added."));
        // Every box starts checked, and ids come back in the order of the groups and of the
        // candidates within them.
        QCOMPARE(prompt.selectedFiles(), (idList{5, 6, 7}));
        buttonNamed(prompt, "Deselect all")->click();
        QCOMPARE(prompt.selectedFiles(), idList());
        // Boxes are numbered across groups: index 0 is id 5 from the first group, so index 1 is id
        // 6 from the second.
        prompt.checkBoxes[1].first->setChecked(true);
        QCOMPARE(prompt.selectedFiles(), idList{6});
        buttonNamed(prompt, "Select all")->click();
        QCOMPARE(prompt.selectedFiles(), (idList{5, 6, 7}));
    }

    // The copy chosen among files of equal contents can be held back by a name match: the
    // prompt says so, and says when unchecking it leaves no copy at all.
    void chosenCopyHeldBackByItsName_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<idList>("expected");
        QTest::newRow("kept") << true << ", which has a matching name and is added only if it stays checked above."
                              << idList{10};
        QTest::newRow("unchecked") << false
                                   << ", which is not added either: no copy of these contents will be added."
                                   << idList();
    }
    void chosenCopyHeldBackByItsName()
    {
        QFETCH(bool, keep);
        QFETCH(QString, outcome);
        QFETCH(idList, expected);
        PresentableDuplicates d;
        d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(10, "/c/one.txt")}, idList{1});
        // Id 10 appears in both lists, as the name match and as the copy chosen for file 9. This
        // shared id is what makes the outcome of file 9 depend on the check box.
        d.externalContentMatches << qMakePair(QList<PresentableDuplicate>{candidate(9, "/c/copy.txt")},
                                              candidate(10, "/c/one.txt"));
        DuplicatePrompt prompt(d, nullptr, QString());
        QCOMPARE(prompt.checkBoxes.size(), 1);
        // The labels are read after this call, so the text must follow the box while the dialog
        // exists. For the "kept" row the box is already checked and the initial text is tested.
        prompt.checkBoxes[0].first->setChecked(keep);
        const QStringList labels = labelTexts(prompt);
        QVERIFY2(labels.contains("/c/copy.txt    Content matched /c/one.txt" + outcome), qPrintable(labels.join('|')));
        // The unconditional wording must not appear in either row, since adding the chosen copy
        // depends on the box.
        QVERIFY(!labels.join('|').contains("which was added"));
        // File 9 is never returned, even when its chosen copy is unchecked.
        QCOMPARE(prompt.selectedFiles(), expected);
    }

    // Every line can be read in the box as it opens: long paths break into lines instead of
    // running out at the right, and no line is stretched into an empty area.
    void everyLineFitsTheBox_data()
    {
        QTest::addColumn<bool>("many");
        QTest::newRow("one of each") << false;
        QTest::newRow("many") << true;
    }
    void everyLineFitsTheBox()
    {
        QFETCH(bool, many);
        const QString folder = "/home/anna/Pictures/Holidays/2019 Crete and Santorini/Day 3 - Chania/"
                               "a folder whose name alone is longer than any line of the box can be/";
        PresentableDuplicates d;
        d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(5, folder + "one.txt", 33)}, idList{1, 2});
        d.contentMatches << qMakePair(QList<PresentableDuplicate>{candidate(6, folder + "Harbour at dusk.jpg")}, idList{1});
        if (many) {
            for (int i = 0; i < 12; ++i)
                d.contentMatches << qMakePair(QList<PresentableDuplicate>{candidate(20 + i, folder + QString("copy %1.jpg").arg(i))},
                                              idList{2});
            d.externalContentMatches << qMakePair(QList<PresentableDuplicate>{candidate(9, folder + "sent/IMG_0042.jpg")},
                                                  candidate(10, folder + "IMG_0042.jpg"));
        }
        DuplicatePrompt prompt(d, nullptr, QString());
        // The geometry checked below is only meaningful once the window has been shown and laid
        // out.
        prompt.show();
        QVERIFY(QTest::qWaitForWindowExposed(&prompt));
        auto* scroll = prompt.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // A maximum of 0 means the content is no wider than the viewport, so there is nothing to
        // scroll sideways.
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        const QRect viewport = scroll->viewport()->rect();
        QList<QWidget*> lines;
        for (QLabel* label : scroll->widget()->findChildren<QLabel*>())
            lines << label;
        for (QCheckBox* box : scroll->widget()->findChildren<QCheckBox*>())
            lines << box;
        // Guards against the loop below passing because it found few or no widgets to check.
        QVERIFY(lines.size() >= 5);
        for (QWidget* line : lines) {
            // Positions are mapped to viewport coordinates, and only left and right are compared,
            // because lines may lie below the visible part and be reached by scrolling down.
            const QRect shown(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
            QVERIFY2(shown.left() >= viewport.left() && shown.right() <= viewport.right(),
                     qPrintable(line->property("text").toString()));
            // Tall enough for its text, and no taller.
            const int needed = line->hasHeightForWidth() ? line->heightForWidth(line->width()) : line->sizeHint().height();
            // One pixel of difference is allowed either way: if 34 is needed, 33 to 35 pass and 36
            // fails. The text is read as a property because labels and check boxes are both held
            // as plain widgets here.
            QVERIFY2(qAbs(line->height() - needed) <= 1,
                     qPrintable(QString("%1: %2 for %3").arg(line->property("text").toString()).arg(line->height())
                                    .arg(needed)));
        }
    }

    void runningTheDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("listSetting");
        QTest::addColumn<idList>("expected");
        QTest::newRow("ok") << true << true << idList{5};
        QTest::newRow("cancel") << false << true << idList();
        // Accepting has no effect in this row: with the setting off no dialog opens, and the name
        // match is left out of the result.
        QTest::newRow("listDuplicates off") << true << false << idList();
    }
    void runningTheDialog()
    {
        QFETCH(bool, accept);
        QFETCH(bool, listSetting);
        QFETCH(idList, expected);
        QSettings().setValue("PreferencesDialog/listDuplicates", listSetting);
        PresentableDuplicates d;
        d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(5, "/new/one.txt")}, idList{1});
        bool shown = false;
        // The answer must be queued before choiceFor, which does not return until the dialog
        // closes. The timer fires inside the dialog's own event loop, waits until it is the active
        // modal widget and then closes it.
        if (listSetting)
            QTimer::singleShot(0, this, [&] {
                QTRY_VERIFY(qobject_cast<DuplicatePrompt*>(QApplication::activeModalWidget()));
                shown = true;
                auto* p = qobject_cast<DuplicatePrompt*>(QApplication::activeModalWidget());
                accept ? p->accept() : p->reject();
            });
        // In the row with the setting off no timer is queued, so a dialog that opened by mistake
        // would leave this call waiting.
        QCOMPARE(DuplicatePrompt::choiceFor(d, nullptr), expected);
        QCOMPARE(shown, listSetting);
        // Nothing to show: no dialog at all.
        QCOMPARE(DuplicatePrompt::choiceFor(PresentableDuplicates(), nullptr), idList());
        // Removes the stored preference so that it does not carry over into later code that reads
        // the same settings.
        QSettings().remove("PreferencesDialog/listDuplicates");
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
TOVIK_TEST_MAIN(TestDuplicatePrompt)
#include "tst_duplicateprompt.moc"
