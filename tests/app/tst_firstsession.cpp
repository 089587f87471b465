#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// The first session of a new user, worked by scripts/first-session.sh under Xvfb: every step
// succeeds and leaves a screenshot that shows something, and that differs from the one
// before it.
class TestFirstSession : public QObject
{
    Q_OBJECT

    QTemporaryDir shots;
    QProcess session;

    static QStringList names()
    {
        return {"01-new-database.png", "02-tags.png", "03-added.png", "04-node.png", "05-preview.png",
                "06-extracted.png"};
    }

    // Whether the picture holds one colour only.
    static bool uniform(const QImage& image)
    {
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != first)
                    return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(shots.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOVIK_BUILD_DIR", TOVIK_BUILD_DIR);
        session.setProcessEnvironment(environment);
        session.start(TOVIK_SOURCE_DIR "/scripts/first-session.sh", {shots.path()});
        QVERIFY(session.waitForFinished(110000));
    }

    void sessionSucceeds()
    {
        const QString errors = QString::fromLocal8Bit(session.readAllStandardError());
        QVERIFY2(session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0, qPrintable(errors));
        // The script names every screenshot it leaves.
        const QString output = QString::fromLocal8Bit(session.readAllStandardOutput());
        for (const QString& name : names())
            QVERIFY2(output.contains(QDir(shots.path()).absoluteFilePath(name)), qPrintable(output));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");
        QString before;
        for (const QString& name : names()) {
            QTest::newRow(qPrintable(name)) << name << before;
            before = name;
        }
    }

    void screenshots()
    {
        QFETCH(QString, name);
        QFETCH(QString, before);
        const QDir folder(shots.path());
        const QFileInfo file(folder.absoluteFilePath(name));
        QVERIFY2(file.exists(), qPrintable(file.filePath()));
        QVERIFY(file.size() > 0);
        const QImage image(file.filePath());
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(1280, 800));
        QVERIFY2(!uniform(image), "the screenshot is of one colour");
        // Each step changes what the screen shows.
        if (!before.isEmpty())
            QVERIFY(image != QImage(folder.absoluteFilePath(before)).convertToFormat(image.format()));
    }
};

int main(int argc, char** argv)
{
    // Without an X server to run the session on, ctest shows the test as skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        QTextStream(stdout) << "Xvfb is not installed: the first session is not run\n";
        return 77;
    }
    QCoreApplication app(argc, argv);
    TestFirstSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firstsession.moc"
