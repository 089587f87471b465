/*
 * Checks that logging rules can switch each subsystem's output on its own, by running a helper
 * program as a separate process for every set of rules. run() starts the helper with the rules and
 * a fixed message pattern in its environment and turns its standard error into Line records. The
 * data-driven test reduces those records to the categories seen and whether a debug line was among
 * them; the last test looks into the message texts instead. No state passes from one run to the
 * next.
 */
#include "testmain.h"

#include <QProcess>
#include <QSet>

// Each subsystem logs in its own category, so that QT_LOGGING_RULES turns one on alone.
class TestLogCategories : public QObject
{
    Q_OBJECT

    struct Line {
        QString category;
        QString type;
        QString message;
    };

    // The lines that the helper writes under the given rules.
    static QList<Line> run(const QString& rules)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Rules set for the test run itself would be inherited by the helper and distort the row
        // without rules.
        env.remove("QT_LOGGING_RULES");
        // Only a null string leaves the variable unset; an empty one would still set it.
        if (!rules.isNull())
            env.insert("QT_LOGGING_RULES", rules);
        env.insert("QT_MESSAGE_PATTERN", "%{category}|%{type}|%{message}");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + "/helper_logcategories", QStringList());
        // A helper that hangs for a minute or ends with an error gives no lines, so a row that
        // expects categories fails.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return {};
        QList<Line> lines;
        const QStringList texts = QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        for (const QString& text : texts) {
            const QStringList parts = text.split('|');
            // A message may hold the separator itself: "tovik.app|debug|x|y" splits into four
            // parts and gets back the message "x|y".
            if (parts.size() >= 3)
                lines.append({parts.at(0), parts.at(1), parts.mid(2).join('|')});
        }
        return lines;
    }

private slots:
    void rulesChooseTheSubsystems_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("shown");     // categories with at least one line
        QTest::addColumn<bool>("debugLinesShown");  // debug lines of the shown categories

        // Kept in alphabetical order, because the categories found are sorted before the
        // comparison.
        const QStringList all = {"tovik.adding", "tovik.app", "tovik.browsing", "tovik.database",
                                 "tovik.fileops", "tovik.files", "tovik.importexport", "tovik.tags"};
        QTest::newRow("no rules") << QString() << all << true;
        QTest::newRow("adding only") << "tovik.*=false;tovik.adding=true" << QStringList{"tovik.adding"} << true;
        QTest::newRow("database debug only") << "tovik.*=false;tovik.database.debug=true"
                                             << QStringList{"tovik.database"} << true;
        QTest::newRow("warnings only") << "tovik.*.debug=false" << all << false;
        QTest::newRow("none") << "tovik.*=false" << QStringList() << false;
    }

    void rulesChooseTheSubsystems()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, shown);
        QFETCH(bool, debugLinesShown);

        const QList<Line> lines = run(rules);
        QSet<QString> categories;
        bool debugSeen = false;
        for (const Line& line : lines) {
            // Lines of Qt's own categories do not count.
            if (!line.category.startsWith("tovik."))
                continue;
            categories.insert(line.category);
            debugSeen |= line.type == "debug";
        }
        QStringList found = categories.values();
        found.sort();
        QCOMPARE(found, shown);
        QCOMPARE(debugSeen, debugLinesShown);
    }

    // The program's own lines, not only the helper's, arrive in their subsystem's category.
    void programLinesCarryTheirSubsystem()
    {
        const QList<Line> lines = run("tovik.*=false;tovik.adding=true;tovik.database=true");
        bool databaseLine = false, addingLine = false;
        for (const Line& line : lines) {
            databaseLine |= line.category == "tovik.database" && line.message.contains("createNewSQLiteDB");
            addingLine |= line.category == "tovik.adding" && line.message.contains("DuplicateManager");
        }
        QVERIFY(databaseLine);
        QVERIFY(addingLine);
    }
};

TOVIK_TEST_MAIN(TestLogCategories)
#include "tst_logcategories.moc"
