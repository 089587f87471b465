// The leak suppressions of the sanitizer build hide the leaks that Qt's platform plug-ins
// keep for the life of the process, and nothing of ours: a leak made in a paint handler,
// which the plug-in's event loop calls, is still reported with the full stacks that the
// tests' options ask for. Runs only in the sanitizer build.

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "testmain.h"

class TestLeakSuppressions : public QObject
{
    Q_OBJECT

    QProcess xvfb;
    QString display;

    // Starts an X server of its own for the xcb platform, once; empty when there is none.
    QString xDisplay()
    {
        if (!display.isEmpty() || xvfb.state() != QProcess::NotRunning)
            return display;
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty())
            return QString();
        xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb.start(server, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(30000))
            return QString();
        while (!xvfb.canReadLine())
            if (!xvfb.waitForReadyRead(30000))
                return QString();
        display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
        return display;
    }

    // name=value pairs as the sanitizers read them: separated by colons, commas or white
    // space, a value in single or double quotes taken whole; a later one holds.
    static QHash<QString, QString> sanitizerOptions(const QString& text)
    {
        QHash<QString, QString> options;
        auto separator = [](QChar c) { return c == ':' || c == ',' || c.isSpace(); };
        int i = 0;
        while (i < text.size()) {
            while (i < text.size() && separator(text.at(i)))
                ++i;
            const int nameStart = i;
            while (i < text.size() && text.at(i) != '=' && !separator(text.at(i)))
                ++i;
            const QString name = text.mid(nameStart, i - nameStart);
            QString value;
            if (i < text.size() && text.at(i) == '=') {
                ++i;
                if (i < text.size() && (text.at(i) == '\'' || text.at(i) == '"')) {
                    const QChar quote = text.at(i++);
                    const int end = text.indexOf(quote, i);
                    value = text.mid(i, end < 0 ? -1 : end - i);
                    i = end < 0 ? text.size() : end + 1;
                } else {
                    const int valueStart = i;
                    while (i < text.size() && !separator(text.at(i)))
                        ++i;
                    value = text.mid(valueStart, i - valueStart);
                }
            }
            if (!name.isEmpty())
                options.insert(name, value);
        }
        return options;
    }

private slots:
    void initTestCase()
    {
#if !defined(__SANITIZE_ADDRESS__)
        QSKIP("only the sanitizer build (TOVIK_SANITIZE) checks for leaks");
#endif
        // The options that ctest gives every test of the sanitizer build: a suppressions file
        // that is there and holds rules, and full stacks.
        const QByteArray text = qgetenv("LSAN_OPTIONS");
        const QHash<QString, QString> options = sanitizerOptions(QString::fromLocal8Bit(text));
        const QString suppressions = options.value(QStringLiteral("suppressions"));
        QVERIFY2(!suppressions.isEmpty(), text.constData());
        QFile rules(suppressions);
        QVERIFY2(rules.open(QIODevice::ReadOnly), qPrintable(suppressions));
        QVERIFY2(rules.readAll().contains("leak:"), qPrintable(suppressions));
        QVERIFY2(options.value(QStringLiteral("fast_unwind_on_malloc")) == QLatin1String("0"), text.constData());
    }

    void cleanupTestCase()
    {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(30000);
        }
    }

    void onlyTheLibrariesOwnLeaksAreHidden_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("leak");
        for (const char* platform : {"offscreen", "xcb"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, no leak of ours").arg(platform))) << platform << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, a leak in a paint handler").arg(platform))) << platform << true;
        }
    }
    void onlyTheLibrariesOwnLeaksAreHidden()
    {
        QFETCH(QString, platform);
        QFETCH(bool, leak);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (platform == QLatin1String("xcb")) {
            const QString x = xDisplay();
            if (x.isEmpty()) {
                if (qgetenv("CI") == "true")
                    QFAIL("Xvfb is not installed (Debian package xvfb)");
                QSKIP("Xvfb is not installed (Debian package xvfb)");
            }
            environment.insert(QStringLiteral("DISPLAY"), x);
        }
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/helper_paintleak"),
                     leak ? QStringList{QStringLiteral("leak")} : QStringList());
        QVERIFY(helper.waitForFinished(120000));
        const QByteArray report = helper.readAllStandardError();
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit, report.constData());
        QVERIFY2(helper.exitCode() != 3, "the window was never painted");
        if (leak) {
            // Reported with the paint handler that made it.
            QVERIFY2(helper.exitCode() != 0, "the leak was hidden");
            QVERIFY2(report.contains("LeakSanitizer") && report.contains("4321 byte(s)")
                         && report.contains("paintEvent") && report.contains("helper_paintleak"),
                     report.constData());
        } else {
            // What the platform keeps for the life of the process is suppressed.
            QVERIFY2(helper.exitCode() == 0, report.constData());
        }
    }
};

TOVIK_TEST_MAIN(TestLeakSuppressions)
#include "tst_leaksuppressions.moc"
