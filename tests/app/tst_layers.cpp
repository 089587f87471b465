#include "testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

// The layers of src/ point one way: a folder includes headers of the folders below it
// only. The check reads the #include lines of every source file.
class TestLayers : public QObject
{
    Q_OBJECT

    // Headers that every folder may include: program-wide constants.
    static QStringList programWide() { return {"app/constants.h", "app/settingskeys.h"}; }

    // What each folder may include besides its own headers and the program-wide ones.
    // Entries are folders ("database") or single headers ("app/prompter.h").
    static QHash<QString, QStringList> allowed()
    {
        // The views show questions and open files through the program's services.
        const QStringList services = {"app/prompter.h", "app/desktopservices.h"};
        return {
            {"database", {}},
            {"files", QStringList{"database", "resources"} + services},
            {"browsing", QStringList{"database", "files"} + services},
            {"tags", QStringList{"database", "files", "browsing"} + services},
            {"adding", QStringList{"database", "files", "browsing", "tags"} + services},
            {"fileops", QStringList{"database", "files", "browsing", "tags", "adding"} + services},
            {"importexport", QStringList{"database", "files", "browsing", "tags", "adding", "fileops"} + services},
        };
    }

    // Folders that may not use QtWidgets at all.
    static QStringList withoutWidgets() { return {"database"}; }

    static bool isWidgetsHeader(const QString& header)
    {
        if (header == "QtWidgets" || header.startsWith("QtWidgets/"))
            return true;
        return !header.contains('/')
            && QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::HeadersPath) + "/QtWidgets/" + header);
    }

    // "file: include" for every include of a file of src/<folder> that the table forbids.
    static QStringList violations(const QString& srcRoot, const QString& folder)
    {
        static const QRegularExpression includeLine(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"),
                                                    QRegularExpression::MultilineOption);
        const QStringList may = allowed().value(folder);
        const bool noWidgets = withoutWidgets().contains(folder);
        QStringList found;
        QDirIterator it(srcRoot + '/' + folder, {"*.h", "*.cpp"}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                return {f.fileName() + ": unreadable"};
            const QString text = QString::fromUtf8(f.readAll());
            auto matches = includeLine.globalMatch(text);
            while (matches.hasNext()) {
                const auto m = matches.next();
                const QString header = m.captured(2);
                bool bad = false;
                if (m.captured(1) == "\"") {
                    const QString top = header.section('/', 0, 0);
                    const bool ownOrListed = !header.contains('/') || top == folder || may.contains(top)
                        || may.contains(header) || programWide().contains(header);
                    // A quoted header of another folder of src/ that is not allowed.
                    bad = !ownOrListed && QFileInfo::exists(srcRoot + '/' + header);
                } else if (noWidgets) {
                    bad = isWidgetsHeader(header);
                }
                if (bad)
                    found << QFileInfo(f.fileName()).fileName() + ": " + header;
            }
        }
        return found;
    }

    static QString srcRoot() { return QFileInfo(QFINDTESTDATA("../../src/database")).absolutePath(); }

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

    void foldersIncludeOnlyWhatTheyMay_data()
    {
        QTest::addColumn<QString>("folder");
        QStringList folders = allowed().keys();
        folders.sort();
        for (const QString& folder : folders)
            QTest::newRow(qPrintable(folder)) << folder;
    }

    void foldersIncludeOnlyWhatTheyMay()
    {
        QFETCH(QString, folder);
        const QStringList found = violations(srcRoot(), folder);
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    }

    // Every folder of src/ with sources has a row in the table.
    void everyFolderIsInTheTable()
    {
        const QStringList folders = QDir(srcRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& folder : folders) {
            if (folder == "app" || folder == "resources")
                continue; // the top and the compiled-in resources
            QVERIFY2(allowed().contains(folder), qPrintable(folder));
        }
    }

    // The check finds what it is there to find.
    void checkFindsUpwardAndWidgetIncludes()
    {
        QTemporaryDir root;
        QDir(root.path()).mkpath("database");
        QDir(root.path()).mkpath("adding");
        QDir(root.path()).mkpath("app");
        for (const char* name : {"adding/duplicatemanager.h", "app/prompter.h", "app/constants.h"}) {
            QFile f(root.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile source(root.filePath("database/database.cpp"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("#include \"database/database.h\"\n"
                     "#include \"app/constants.h\"\n"
                     "#include <QSqlQuery>\n"
                     "#include \"adding/duplicatemanager.h\"\n"
                     "  #  include \"app/prompter.h\"\n"
                     "#include <QMessageBox>\n"
                     "#include <QtWidgets/QWidget>\n");
        source.close();
        QStringList found = violations(root.path(), "database");
        found.sort();
        QCOMPARE(found, QStringList({"database.cpp: QMessageBox", "database.cpp: QtWidgets/QWidget",
                                     "database.cpp: adding/duplicatemanager.h", "database.cpp: app/prompter.h"}));
        // The same includes are fine one layer up where the table allows them.
        QFile upper(root.filePath("adding/x.cpp"));
        QVERIFY(upper.open(QIODevice::WriteOnly));
        upper.write("#include \"app/prompter.h\"\n#include <QMessageBox>\n");
        upper.close();
        QVERIFY(violations(root.path(), "adding").isEmpty());
    }
};

TOVIK_TEST_MAIN(TestLayers)
#include "tst_layers.moc"
