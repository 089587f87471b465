#include "testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

// The folders of src/ stand in one order, bottom to top (docs/architecture.md): a folder
// includes its own headers and those of the folders below it, never one above it or beside
// it. The check reads the #include lines of every source file.
class TestLayers : public QObject
{
    Q_OBJECT

    // The folders straight below each folder; what lies below those lies below it too.
    // src/CMakeLists.txt links the libraries in the same order.
    static QHash<QString, QStringList> directlyBelow()
    {
        return {
            {"support", {}},
            {"resources", {}},
            {"platform", {"support"}},
            {"database", {"support"}},
            {"files", {"resources", "platform", "database"}},
            {"browsing", {"files"}},
            {"tags", {"browsing"}},
            {"adding", {"browsing"}},
            {"fileops", {"tags", "adding"}},
            {"importexport", {"fileops"}},
            {"app", {"importexport"}},
        };
    }

    // Every folder below folder, near and far.
    static QSet<QString> below(const QString& folder)
    {
        QSet<QString> found;
        QStringList todo = directlyBelow().value(folder);
        while (!todo.isEmpty()) {
            const QString next = todo.takeFirst();
            if (!found.contains(next)) {
                found.insert(next);
                todo += directlyBelow().value(next);
            }
        }
        return found;
    }

    // Folders that may not use QtWidgets at all.
    static QStringList withoutWidgets() { return {"support", "database"}; }

    static bool isWidgetsHeader(const QString& header)
    {
        if (header == "QtWidgets" || header.startsWith("QtWidgets/"))
            return true;
        return !header.contains('/')
            && QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::HeadersPath) + "/QtWidgets/" + header);
    }

    // "folder/file:line: header" for every include of a file of src/<folder> that points to a
    // folder not below it, or to QtWidgets from a folder without widgets.
    static QStringList violations(const QString& srcRoot, const QString& folder)
    {
        static const QRegularExpression includeLine(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"));
        const QSet<QString> may = below(folder);
        const bool noWidgets = withoutWidgets().contains(folder);
        QStringList found;
        QDirIterator it(srcRoot + '/' + folder, {"*.h", "*.cpp"}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                return {f.fileName() + ": unreadable"};
            const QString name = folder + '/' + QFileInfo(f.fileName()).fileName();
            const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
            for (int i = 0; i < lines.size(); ++i) {
                const auto m = includeLine.match(lines.at(i));
                if (!m.hasMatch())
                    continue;
                const QString header = m.captured(2);
                const QString top = header.section('/', 0, 0);
                // A header of another folder of src/, however it is written.
                const bool otherFolder = header.contains('/') && top != folder
                    && QFileInfo::exists(srcRoot + '/' + header);
                const bool bad = (otherFolder && !may.contains(top))
                    || (noWidgets && m.captured(1) == "<" && isWidgetsHeader(header));
                if (bad)
                    found << QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(header);
            }
        }
        return found;
    }

    static QString srcRoot() { return QFileInfo(QFINDTESTDATA("../../src/database")).absolutePath(); }

    static bool writeFile(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(srcRoot() + "/database/database.h").isFile(), qPrintable(srcRoot()));
        // Without the Qt headers the widgets check could not fail.
        QVERIFY(isWidgetsHeader("QWidget"));
        QVERIFY(isWidgetsHeader("QMessageBox"));
        QVERIFY(!isWidgetsHeader("QSqlQuery"));
        QVERIFY(!isWidgetsHeader("QObject"));
    }

    void foldersIncludeOnlyWhatIsBelow_data()
    {
        QTest::addColumn<QString>("folder");
        QStringList folders = directlyBelow().keys();
        folders.sort();
        for (const QString& folder : folders)
            QTest::newRow(qPrintable(folder)) << folder;
    }

    void foldersIncludeOnlyWhatIsBelow()
    {
        QFETCH(QString, folder);
        const QStringList found = violations(srcRoot(), folder);
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    }

    // Every folder of src/ has its place in the order, and the order has no loop.
    void everyFolderHasItsPlace()
    {
        const QStringList folders = QDir(srcRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& folder : folders)
            QVERIFY2(directlyBelow().contains(folder), qPrintable(folder));
        for (const QString& folder : directlyBelow().keys())
            QVERIFY2(!below(folder).contains(folder), qPrintable(folder));
    }

    // The check finds what it is there to find, and says where.
    void checkFindsUpwardAcrossAndWidgetIncludes()
    {
        QTemporaryDir root;
        for (const char* folder : {"database", "platform", "files", "tags", "adding", "app"})
            QVERIFY(QDir(root.path()).mkpath(folder));
        for (const char* name : {"database/database.h", "platform/prompter.h", "files/sorter.h",
                                 "adding/duplicatemanager.h", "app/mainwindow.h", "tags/tagview.h"})
            QVERIFY(writeFile(root.filePath(name), QByteArray()));
        QVERIFY(writeFile(root.filePath("database/database.cpp"),
                          "#include \"database/database.h\"\n"
                          "#include <QSqlQuery>\n"
                          "#include \"adding/duplicatemanager.h\"\n"
                          "\n"
                          "  #  include \"app/mainwindow.h\"\n"
                          "#include <QMessageBox>\n"
                          "#include <QtWidgets/QWidget>\n"
                          "#include <platform/prompter.h>\n"
                          "#include \"missing/nothere.h\"\n"));
        QStringList found = violations(root.path(), "database");
        found.sort();
        QCOMPARE(found, QStringList({"database/database.cpp:3: adding/duplicatemanager.h",
                                     "database/database.cpp:5: app/mainwindow.h",
                                     "database/database.cpp:6: QMessageBox",
                                     "database/database.cpp:7: QtWidgets/QWidget",
                                     "database/database.cpp:8: platform/prompter.h"}));

        // Beside is not below: tags and adding both stand on browsing.
        QVERIFY(writeFile(root.filePath("tags/tagview.cpp"),
                          "#include \"tags/tagview.h\"\n#include \"files/sorter.h\"\n"
                          "#include \"adding/duplicatemanager.h\"\n"));
        QCOMPARE(violations(root.path(), "tags"), QStringList({"tags/tagview.cpp:3: adding/duplicatemanager.h"}));

        // The same includes are fine from the top, widgets included.
        QVERIFY(writeFile(root.filePath("app/x.cpp"),
                          "#include \"platform/prompter.h\"\n#include \"adding/duplicatemanager.h\"\n"
                          "#include \"database/database.h\"\n#include <QMessageBox>\n"));
        QVERIFY(violations(root.path(), "app").isEmpty());
    }
};

TOVIK_TEST_MAIN(TestLayers)
#include "tst_layers.moc"
