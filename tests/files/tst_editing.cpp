#include "testmain.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>

#include "files/delegate.h"
#include "files/speciallineedit.h"
#include "files/validator.h"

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
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy esc(&edit, &SpecialLineEdit::escPressed);
        QSignalSpy lost(&edit, &SpecialLineEdit::focusLost);
        edit.setFocus();
        QTRY_VERIFY(edit.hasFocus());
        QTest::keyClick(&edit, Qt::Key_Escape);
        QCOMPARE(esc.count(), 1);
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
        QTest::keyClicks(editor, "re\"named");
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QTRY_COMPARE(model.item(0, 0)->text(), QString("renamed"));

        // Escape closes without committing, and is reported once.
        QTRY_VERIFY(!view.findChild<SpecialLineEdit*>());
        view.edit(model.index(1, 0));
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
        int pos = 2;
        QCOMPARE(v.validate(text, pos), acceptable ? QValidator::Acceptable : QValidator::Invalid);
        QCOMPARE(pos, 2);
        QCOMPARE(text, input);
        v.fixup(text);
        QCOMPARE(text, fixed);
    }

    void validatorRefusesPastedQuotes()
    {
        QLineEdit line;
        line.setValidator(new Validator(&line));
        line.setText("keep");
        line.insert("\"quoted\"");
        QCOMPARE(line.text(), QString("keep"));
        line.insert(" more");
        QCOMPARE(line.text(), QString("keep more"));
    }
};

TOVIK_TEST_MAIN(TestEditing)
#include "tst_editing.moc"
