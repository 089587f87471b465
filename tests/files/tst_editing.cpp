/*
 * Drives the pieces of in-place editing with simulated keys and mouse, from the single line edit
 * up to a file view backed by a database. The first tests check the editor alone, the next puts it
 * into a table through the delegate and counts the signals for commit and cancel. The largest test
 * edits a file's name or description, changes the shown rows between commit and store, and reads
 * the result back from the database. The last ones check the validator, directly and inside a
 * plain line edit. Most interactive steps need an active window and keyboard focus first, so the
 * waits before the keys matter.
 */
#include "testmain.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>

#include "files/contentsmodel.h"
#include "files/delegate.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/interactionstate.h"
#include "files/listview.h"
#include "files/sorter.h"
#include "files/speciallineedit.h"
#include "files/validator.h"
#include "filesfixture.h"
#include "recordingprompter.h"

class TestEditing : public QObject
{
    Q_OBJECT
private slots:
    void doubleQuoteKeyTypesNothing()
    {
        QWidget parent;
        SpecialLineEdit edit(&parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        edit.setFocus();
        QTest::keyClicks(&edit, "ab");
        // The quote is sent both as a key code with Shift and as a character; neither may leave a
        // trace between "ab" and "c".
        QTest::keyClick(&edit, Qt::Key_QuoteDbl, Qt::ShiftModifier);
        QTest::keyClick(&edit, '"');
        QTest::keyClicks(&edit, "c");
        QCOMPARE(edit.text(), QString("abc"));
        // Pasted text keeps its quotes: only the key is blocked.
        edit.insert("\"x\"");
        QCOMPARE(edit.text(), QString("abc\"x\""));
    }

    void escapeAndFocusLossSignalOnce()
    {
        QWidget window;
        SpecialLineEdit edit(&window);
        QLineEdit other(&window);
        other.move(0, 40);
        window.show();
        // Focus moves only within an active window, so without this wait the focus checks below
        // could fail for reasons outside the editor.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy esc(&edit, &SpecialLineEdit::escPressed);
        QSignalSpy lost(&edit, &SpecialLineEdit::focusLost);
        edit.setFocus();
        QTRY_VERIFY(edit.hasFocus());
        QTest::keyClick(&edit, Qt::Key_Escape);
        QCOMPARE(esc.count(), 1);
        // Escape leaves the focus where it is, so the loss is counted only once the other field
        // takes it, and that loss must not count as a second Escape.
        QCOMPARE(lost.count(), 0);
        other.setFocus();
        QTRY_COMPARE(lost.count(), 1);
        QCOMPARE(esc.count(), 1);
    }

    void delegateInAView()
    {
        QStandardItemModel model(2, 1);
        model.setItem(0, 0, new QStandardItem("first"));
        model.setItem(1, 0, new QStandardItem("second"));
        QTableView view;
        Delegate* delegate = new Delegate(&view);
        view.setItemDelegate(delegate);
        view.setModel(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QSignalSpy finished(delegate, &Delegate::finishedEditing);
        QSignalSpy esc(delegate, &Delegate::escPressed);
        QSignalSpy lost(delegate, &Delegate::focusLost);

        // Return commits, once.
        view.edit(model.index(0, 0));
        SpecialLineEdit* editor = view.findChild<SpecialLineEdit*>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        editor->selectAll();
        // The quote typed in the middle is swallowed, so re"named is stored as renamed.
        QTest::keyClicks(editor, "re\"named");
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        // The signal is counted at once, but the model's text is polled because the store may come
        // from the event loop.
        QTRY_COMPARE(model.item(0, 0)->text(), QString("renamed"));

        // Escape closes without committing, and is reported once.
        QTRY_VERIFY(!view.findChild<SpecialLineEdit*>());
        view.edit(model.index(1, 0));
        // The wait above for the first editor to go is needed here: the search would otherwise be
        // able to return the old one.
        editor = view.findChild<SpecialLineEdit*>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        editor->selectAll();
        QTest::keyClicks(editor, "dropped");
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(esc.count(), 1);
        QTRY_VERIFY(!view.findChild<SpecialLineEdit*>());
        QCOMPARE(model.item(1, 0)->text(), QString("second"));
        QCOMPARE(finished.count(), 1);
    }

    // The file views store the typed text after the editor has closed. A click on a browsing
    // node commits the edit as it is pressed and opens the node as it is released, so the
    // rows may be rebuilt between the commit and the store: the text still reaches the file
    // that was edited, whether that file is shown afterwards or not.
    void typedTextOutlivesAChangeOfRows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("afterwards"); // the query shown when the commit is stored

        // The first query leaves out the edited file 2, the second lists all three files again, so
        // its row is rebuilt rather than gone.
        const QString without = FilesFixture::rangeQuery(3, 3);
        const QString again = FilesFixture::rangeQuery(1, 3);
        QTest::newRow("name, another node") << int(File::NameKind) << "typed.txt" << without;
        QTest::newRow("name, the same node again") << int(File::NameKind) << "typed.txt" << again;
        QTest::newRow("name, nothing shown") << int(File::NameKind) << "typed.txt" << QString();
        QTest::newRow("description, another node") << int(File::DescriptionKind) << "typed words" << without;
        QTest::newRow("description, the same node again") << int(File::DescriptionKind) << "typed words" << again;
    }
    void typedTextOutlivesAChangeOfRows()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, afterwards);
        RecordingPrompter prompter;
        FilesFixture fx;
        QVERIFY(fx.open());
        fx.addFile(1, "one.txt");
        fx.addFile(2, "two.txt");
        fx.addFile(3, "three.txt");
        InteractionState interaction;
        interaction.setEditModeActive(true);
        ContentsModel model(nullptr, nullptr);
        model.setInteractionState(&interaction);
        Sorter sorter;
        sorter.setSourceModel(&model);
        // The file view beside a widget that stands for the browsing tree.
        QWidget window;
        ListView* view = new ListView(&window);
        view->setModel(&sorter);
        view->setGeometry(0, 0, 600, 300);
        QLineEdit* tree = new QLineEdit(&window);
        tree->setGeometry(0, 310, 600, 30);
        // The spy exists before the query starts, so the signal cannot be missed.
        QSignalSpy shown(&model, &ContentsModel::enableViews);
        model.query(FilesFixture::rangeQuery(1, 3));
        QVERIFY(shown.wait(10000));
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        window.resize(600, 350);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        const QString field = kind == File::NameKind ? "file_name" : "file_description";
        // Reads the database itself, not the model or the cache, so a text that reached only
        // memory fails the test. A missing row gives a marker that differs from an empty field.
        const auto stored = [&](id file) {
            QSqlQuery q =
                sharedDatabase->query(QStringLiteral("SELECT %1 FROM files WHERE file_id=%2;").arg(field).arg(file));
            return q.isValid() ? q.value(0).toString() : QStringLiteral("<no row>");
        };
        // The neighbours' values are kept to show a store that went to the wrong file, for
        // instance one that followed a row position after the rows changed.
        const QString firstBefore = stored(1);
        const QString thirdBefore = stored(3);

        // The view shows the sorter, so the model's index has to be mapped before it can be edited
        // there.
        const QModelIndex edited = sorter.mapFromSource(model.index(model.rowOf(2), model.columnOf(kind)));
        view->setCurrentIndex(edited);
        view->edit(edited);
        QLineEdit* editor = nullptr;
        QTRY_VERIFY((editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) && editor != tree);
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        // The press takes the focus, which ends the edit; the rows change as the button
        // is released, before control is back in the event loop.
        QTest::mousePress(tree, Qt::LeftButton);
        // Had the focus stayed in the editor, the edit would still be open and the change of rows
        // would prove nothing.
        QVERIFY(tree->hasFocus());
        if (afterwards.isEmpty())
            model.clear();
        else
            model.query(afterwards);
        QTest::mouseRelease(tree, Qt::LeftButton);

        // Polled, since the store happens after the editor has closed.
        QTRY_COMPARE(stored(2), typed);
        QCOMPARE(stored(1), firstBefore);
        QCOMPARE(stored(3), thirdBefore);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        // The cache need not hold file 2 once it is no longer shown, but a record it does hold
        // must carry the new text.
        if (const File* record = FileCache::fileAt(2))
            QCOMPARE(record->data(kind).toString(), typed);
        QCOMPARE(prompter.count(), 0);
        model.setInteractionState(nullptr);
        // The cache is shared by the whole process and the next data row reuses ids 1 to 3, so old
        // records must not remain.
        FileCache::clear();
    }

    void validator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<QString>("fixed");
        QTest::newRow("plain") << "plain text" << true << "plain text";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("first") << "\"abc" << false << "abc";
        QTest::newRow("middle") << "a\"bc" << false << "abc";
        QTest::newRow("last") << "abc\"" << false << "abc";
        QTest::newRow("three") << "\"a\" b\"" << false << "a b";
        QTest::newRow("single quote is fine") << "it's" << true << "it's";
    }
    void validator()
    {
        QFETCH(QString, input);
        QFETCH(bool, acceptable);
        QFETCH(QString, fixed);
        Validator v;
        QString text = input;
        // Validating may change neither the text nor the cursor position, even for the empty
        // input, where 2 lies past the end.
        int pos = 2;
        QCOMPARE(v.validate(text, pos), acceptable ? QValidator::Acceptable : QValidator::Invalid);
        QCOMPARE(pos, 2);
        QCOMPARE(text, input);
        // Run for acceptable inputs as well, which must come out unchanged; "a" b" loses its three
        // quotes and becomes a b.
        v.fixup(text);
        QCOMPARE(text, fixed);
    }

    void validatorRefusesPastedQuotes()
    {
        QLineEdit line;
        line.setValidator(new Validator(&line));
        line.setText("keep");
        // The line edit validates the whole resulting text and undoes an invalid insertion, so
        // nothing of the pasted text stays, not even the word between the quotes. The next
        // insertion has no quote and is appended at the cursor.
        line.insert("\"quoted\"");
        QCOMPARE(line.text(), QString("keep"));
        line.insert(" more");
        QCOMPARE(line.text(), QString("keep more"));
    }
};

// The test class is declared in this source file, so its moc output has to be included after it
// for the signals and slots to link.
TOVIK_TEST_MAIN(TestEditing)
#include "tst_editing.moc"
