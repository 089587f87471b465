#include "testmain.h"

#include <functional>
#include <memory>
#include <typeinfo>

#include "app/crashhandler.h"
#include "app/installerlauncher.h"
#include "app/prompterdatabasereporter.h"
#include "database/databasereporter.h"
#include "platform/desktopservices.h"
#include "platform/prompter.h"
#include "support/installable.h"

namespace {

// A service whose default is one of its own.
class Greeter : public Installable<Greeter>
{
public:
    virtual ~Greeter() = default;
    virtual QString greet() const { return QStringLiteral("hello"); }
};

class LoudGreeter : public Greeter
{
public:
    QString greet() const override { return QStringLiteral("HELLO"); }
};

// A service that cannot be made itself: its default is another class.
class Counter : public Installable<Counter>
{
public:
    virtual ~Counter() = default;
    virtual int count() const = 0;

private:
    friend class Installable<Counter>;
    static Counter* defaultInstance();
};

class ZeroCounter : public Counter
{
public:
    int count() const override { return 0; }
};

class SevenCounter : public Counter
{
public:
    int count() const override { return 7; }
};

Counter* Counter::defaultInstance()
{
    static ZeroCounter zero;
    return &zero;
}

// What a round of installing shows of one service class: installs double, puts back what was
// current, then clears to the default and puts the first one back again.
struct Round {
    bool doubleWasCurrent = false;
    bool previousCameBack = false;
    bool defaultAfterClear = false;
    bool defaultIsOwnClass = false;
    bool leftAsFound = false;
};

template <class T, class Double>
Round installRound()
{
    Round round;
    Double replacement;
    T* const before = T::instance();
    T* const previous = T::setInstance(&replacement);
    round.doubleWasCurrent = T::instance() == &replacement && previous == before;
    round.previousCameBack = T::setInstance(previous) == &replacement && T::instance() == before;
    T::setInstance(&replacement);
    T::setInstance(nullptr);
    T* const fallback = T::instance();
    round.defaultAfterClear = fallback && fallback != &replacement && T::instance() == fallback;
    round.defaultIsOwnClass = fallback && typeid(*fallback) == typeid(T);
    T::setInstance(previous == fallback ? nullptr : previous);
    round.leftAsFound = T::instance() == before;
    return round;
}

class RecordingReporter : public DatabaseReporter
{
public:
    void report(Kind, const QString&, const QString&) override {}
};

// Answers nothing (RecordingPrompter installs itself, which would muddle the round).
class QuietPrompter : public Prompter
{
public:
    QMessageBox::StandardButton message(QMessageBox::Icon, const QString&, const QString&,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton,
                                        QWidget*) override
    {
        return QMessageBox::Cancel;
    }
};

class SilentLauncher : public InstallerLauncher
{
public:
    Verdict verify(const QString&) override { return Rejected; }
};

} // namespace

Q_DECLARE_METATYPE(std::function<Round()>)

class TestInstallable : public QObject
{
    Q_OBJECT

private slots:
    // Nothing installed: the default answers, the same one each time, and is what setInstance()
    // hands back, so that putting it back leaves the default current.
    void defaultUntilInstalled()
    {
        Greeter* fallback = Greeter::instance();
        QVERIFY(fallback);
        QCOMPARE(Greeter::instance(), fallback);
        QCOMPARE(fallback->greet(), QString("hello"));

        LoudGreeter loud;
        QCOMPARE(Greeter::setInstance(&loud), fallback);
        QCOMPARE(Greeter::instance()->greet(), QString("HELLO"));
        QCOMPARE(Greeter::setInstance(fallback), static_cast<Greeter*>(&loud));
        QCOMPARE(Greeter::instance(), fallback);
        QCOMPARE(Greeter::setInstance(nullptr), fallback);
        QCOMPARE(Greeter::instance(), fallback);
    }

    // A class that declares its own default gets that one, and installing never makes or
    // deletes an instance: the installed one stays the caller's.
    void ownDefaultAndNoOwnership()
    {
        QCOMPARE(Counter::instance()->count(), 0);
        Counter* const zero = Counter::instance();
        {
            auto seven = std::make_unique<SevenCounter>();
            QCOMPARE(Counter::setInstance(seven.get()), zero);
            QCOMPARE(Counter::instance()->count(), 7);
            // Installing one service leaves every other as it was.
            QCOMPARE(Greeter::instance()->greet(), QString("hello"));
            QCOMPARE(Counter::setInstance(nullptr), static_cast<Counter*>(seven.get()));
        }
        QCOMPARE(Counter::instance(), zero);
    }

    // The program's own services, each with a double the way the tests install them.
    void programServices_data()
    {
        QTest::addColumn<std::function<Round()>>("round");
        QTest::addColumn<bool>("defaultIsOwnClass");
        QTest::newRow("Prompter") << std::function<Round()>(installRound<Prompter, QuietPrompter>) << true;
        QTest::newRow("DesktopServices")
            << std::function<Round()>(installRound<DesktopServices, RecordingDesktopServices>) << true;
        QTest::newRow("InstallerLauncher")
            << std::function<Round()>(installRound<InstallerLauncher, SilentLauncher>) << true;
        QTest::newRow("CrashHandler")
            << std::function<Round()>(installRound<CrashHandler, RecordingCrashHandler>) << true;
        // The database layer knows no message boxes: its default only logs.
        QTest::newRow("DatabaseReporter")
            << std::function<Round()>(installRound<DatabaseReporter, RecordingReporter>) << false;
    }

    void programServices()
    {
        QFETCH(std::function<Round()>, round);
        QFETCH(bool, defaultIsOwnClass);
        const Round seen = round();
        QVERIFY(seen.doubleWasCurrent);
        QVERIFY(seen.previousCameBack);
        QVERIFY(seen.defaultAfterClear);
        QCOMPARE(seen.defaultIsOwnClass, defaultIsOwnClass);
        QVERIFY(seen.leftAsFound);
    }
};

TOVIK_TEST_MAIN(TestInstallable)
#include "tst_installable.moc"
