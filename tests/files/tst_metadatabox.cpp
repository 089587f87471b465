// The metadata dock: a file's name, its tags and the tags it inherits through the
// relationship tree; names are shown as text.

#include <QTextDocument>
#include <QtTest>

#include "files/metadatabox.h"
#include "filesfixture.h"
#include "tags/tagdragdrop.h"
#include "testmain.h"

namespace {
// What the label shows, as the user reads it.
QString shown(const MetaDataBox& box)
{
    QTextDocument doc;
    doc.setHtml(box.text());
    return doc.toPlainText();
}
} // namespace

class TestMetaDataBox : public QObject
{
    Q_OBJECT

    FilesFixture* fx = nullptr;

    void addPath(const QString& path)
    {
        QVERIFY(DatabaseFixture(sharedDatabase).addRelationship(path));
    }

private slots:
    void init()
    {
        fx = new FilesFixture;
        QVERIFY(fx->open());
        fx->addTag(1, QStringLiteral("animals"));
        fx->addTag(2, QStringLiteral("lions"));
        fx->addTag(3, QStringLiteral("cats"));
        fx->addTag(4, QStringLiteral("africa"));
        fx->addTag(5, QStringLiteral("plain"));
        addPath(QStringLiteral("1"));
        addPath(QStringLiteral("1.3"));
        addPath(QStringLiteral("1.3.2")); // lions below cats below animals
        addPath(QStringLiteral("4"));
        addPath(QStringLiteral("4.2"));   // and below africa
        addPath(QStringLiteral("5"));     // a top-level tag
        addPath(QStringLiteral("5.12"));  // ends in "2" but is no place of lions
    }

    void cleanup()
    {
        delete fx;
        fx = nullptr;
    }

    void inheritedTags_data()
    {
        QTest::addColumn<idList>("tags");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no tags") << idList{} << QStringLiteral("File\nphoto.jpg\n\nTags\n");
        QTest::newRow("top-level tag") << idList{5} << QStringLiteral("File\nphoto.jpg\n\nTags\nplain\n");
        QTest::newRow("child tag") << idList{3} << QStringLiteral("File\nphoto.jpg\n\nTags\ncats\n\nInherited Tags\nanimals\n");
        // Two places in the tree: the ancestors of both, each name once, from the top down.
        QTest::newRow("two places") << idList{2, 3}
                                    << QStringLiteral("File\nphoto.jpg\n\nTags\nlions\ncats\n\nInherited Tags\nanimals\ncats\n"
                                                      "africa\n");
    }

    void inheritedTags()
    {
        QFETCH(idList, tags);
        QFETCH(QString, expected);
        fx->addFile(100, QStringLiteral("photo.jpg"));
        for (id tag : tags)
            fx->link(100, tag);
        MetaDataBox box(nullptr, sharedDatabase);
        box.setFile(100);
        QCOMPARE(shown(box).trimmed(), expected.trimmed());
    }

    // Markup in stored names is shown as the characters it is made of.
    void namesAreText()
    {
        fx->addFile(101, QStringLiteral("<b>bold</b> & <img src=x>.png"));
        fx->addTag(6, QStringLiteral("<i>tag</i>"));
        fx->link(101, 6);
        MetaDataBox box(nullptr, sharedDatabase);
        box.setFile(101);
        QVERIFY(shown(box).contains(QStringLiteral("<b>bold</b> & <img src=x>.png")));
        QVERIFY(shown(box).contains(QStringLiteral("<i>tag</i>")));
        QVERIFY(!box.text().contains(QStringLiteral("<b>bold")));
    }

    // A refresh of every box shows each shown file again, with what changed; a cleared box
    // (the views were emptied, or another database opened) and a box that never showed a
    // file stay empty.
    void staticUpdateShowsShownFilesAgain()
    {
        fx->addFile(102, QStringLiteral("photo.jpg"));
        MetaDataBox first(nullptr, sharedDatabase);
        MetaDataBox second(nullptr, sharedDatabase);
        MetaDataBox unused(nullptr, sharedDatabase);
        first.setFile(102);
        second.setFile(102);
        first.clear();
        QCOMPARE(shown(first), QStringLiteral("No file selected."));
        QCOMPARE(first.file(), id(0));
        // Linking tags to files refreshes every box.
        QVERIFY(linkAndUnlinkFiles({102}, {3}, {}));
        QCOMPARE(shown(first), QStringLiteral("No file selected."));
        QCOMPARE(shown(unused), QStringLiteral("No file selected."));
        QVERIFY(shown(second).contains(QStringLiteral("cats")));
        QVERIFY(shown(second).contains(QStringLiteral("Inherited Tags")));
        {
            MetaDataBox gone(nullptr, sharedDatabase); // a destroyed box leaves the list
        }
        fx->run(QStringLiteral("DELETE FROM files WHERE file_id=102;"));
        MetaDataBox::staticUpdate();
        QCOMPARE(shown(second), QStringLiteral("No file."));
        QCOMPARE(second.file(), id(0));
        QCOMPARE(shown(first), QStringLiteral("No file selected."));
    }
};

TOVIK_TEST_MAIN(TestMetaDataBox)
#include "tst_metadatabox.moc"
