// A window whose paint handler, given "leak", loses a block of memory each time it paints;
// the program ends after the first paint. Run in the sanitizer build, LeakSanitizer then
// reports that block at the end unless a suppression hides it. Exits 3 when nothing was
// painted within 30 seconds.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstring>

namespace {

// Written through, so that the compiler cannot leave the allocation out.
char* volatile lostBlock = nullptr;

class LeakingWidget : public QWidget
{
public:
    explicit LeakingWidget(bool leak) : leak(leak) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (leak) {
            lostBlock = new char[4321];
            std::memset(lostBlock, 1, 4321);
            lostBlock = nullptr;
        }
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

private:
    const bool leak;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    LeakingWidget widget(leak);
    widget.resize(120, 80);
    widget.show();
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
