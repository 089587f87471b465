#include "app/commandline.h"
#include "database/versions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <memory>

namespace {

void setUp(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine", "Tovik keeps files in a database and finds them by tags."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("database"),
                                 QCoreApplication::translate("CommandLine", "A local database file (.tov) to open."),
                                 QStringLiteral("[database]"));
}

// Qt's own options, those of QCoreApplication, QGuiApplication, QApplication and the X11
// platform, which the application object takes out of the arguments: flags, options that
// take the next argument as their value, and options whose value follows "=" in the same
// argument. Each is written with one dash or two. The older X11 options (colours, fonts, the
// input method, the colour map) are no longer used by Qt but still passed over, so that a
// command line written for them starts the program as before.
enum QtOptionKind { NotQt, QtFlag, QtValueNext, QtValueAttached };

struct QtOption {
    const char* name; // with its "=" when the value is attached
    QtOptionKind kind;
    const char* value; // what the value is, for the help
};

const QtOption qtOptions[] = {
    {"platform", QtValueNext, "name[:options]"},
    {"platformpluginpath", QtValueNext, "path"},
    {"platformtheme", QtValueNext, "theme"},
    {"plugin", QtValueNext, "plugin"},
    {"qwindowgeometry", QtValueNext, "geometry"},
    {"qwindowicon", QtValueNext, "icon"},
    {"qwindowtitle", QtValueNext, "title"},
    {"reverse", QtFlag, ""},
    {"session", QtValueNext, "session"},
    {"testability", QtFlag, ""},
    {"style", QtValueNext, "style"},
    {"style=", QtValueAttached, "style"},
    {"stylesheet", QtValueNext, "file"},
    {"stylesheet=", QtValueAttached, "file"},
    {"widgetcount", QtFlag, ""},
    {"qmljsdebugger", QtValueNext, "port:number[,block]"},
    {"qmljsdebugger=", QtValueAttached, "port:number[,block]"},
    {"dialogs=", QtValueAttached, "xp|none"},
    {"fontengine=", QtValueAttached, "freetype"},
    // X11
    {"display", QtValueNext, "hostname:screen_number"},
    {"geometry", QtValueNext, "geometry"},
    {"name", QtValueNext, "name"},
    {"title", QtValueNext, "title"},
    {"icon", QtValueNext, "icon"},
    {"visual", QtValueNext, "visual"},
    {"nograb", QtFlag, ""},
    {"dograb", QtFlag, ""},
    {"sync", QtFlag, ""},
    {"fn", QtValueNext, "font"},
    {"font", QtValueNext, "font"},
    {"bg", QtValueNext, "color"},
    {"background", QtValueNext, "color"},
    {"fg", QtValueNext, "color"},
    {"foreground", QtValueNext, "color"},
    {"btn", QtValueNext, "color"},
    {"button", QtValueNext, "color"},
    {"ncols", QtValueNext, "count"},
    {"cmap", QtFlag, ""},
    {"im", QtValueNext, "server"},
    {"inputstyle", QtValueNext, "style"},
    {"noxim", QtFlag, ""},
};

QtOptionKind qtOptionKind(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("--"))
        return NotQt;
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    for (const QtOption& option : qtOptions) {
        const QLatin1String known(option.name);
        if (option.kind == QtValueAttached ? name.startsWith(known) : name == known)
            return option.kind;
    }
    return NotQt;
}

// The part of the help that lists Qt's options.
QString qtOptionsHelp()
{
    QString text = QCoreApplication::translate("CommandLine", "Qt's options, passed on to Qt:") + QLatin1Char('\n');
    for (const QtOption& option : qtOptions) {
        text += QStringLiteral("  -") + QLatin1String(option.name);
        if (option.kind == QtValueNext)
            text += QStringLiteral(" <%1>").arg(QLatin1String(option.value));
        else if (option.kind == QtValueAttached)
            text += QStringLiteral("<%1>").arg(QLatin1String(option.value));
        text += QLatin1Char('\n');
    }
    return text;
}

void write(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine result;
    result.program = arguments.value(0, QStringLiteral("tovik"));
    // Qt's options are left to the application object; after "--" every argument is ours.
    QStringList ours{result.program};
    bool endOfOptions = false;
    result.forQt = arguments.size();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!endOfOptions && argument == QLatin1String("--")) {
            endOfOptions = true;
            result.forQt = i;
        }
        const QtOptionKind kind = endOfOptions ? NotQt : qtOptionKind(argument);
        if (kind == NotQt) {
            ours << argument;
        } else if (kind == QtValueNext && ++i >= arguments.size()) {
            result.what = Refuse;
            result.problem =
                QCoreApplication::translate("CommandLine", "Missing value after '%1'.").arg(argument);
            return result;
        }
    }
    QCommandLineParser parser;
    setUp(parser);
    if (!parser.parse(ours)) {
        result.what = Refuse;
        result.problem = parser.errorText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        result.what = ShowHelp;
        result.withQtOptions = parser.isSet(QStringLiteral("help-all"));
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.what = ShowVersion;
        return result;
    }
    // A lone "-" is no option to the parser, but no database either; after "--" every
    // argument is a path, also one that starts with "-".
    const int end = ours.indexOf(QStringLiteral("--"));
    const int dash = ours.indexOf(QStringLiteral("-"), 1);
    if (dash > 0 && (end < 0 || dash < end)) {
        result.what = Refuse;
        result.problem = QCoreApplication::translate("CommandLine", "Unknown option '%1'.").arg(QStringLiteral("-"));
        return result;
    }
    result.positional = parser.positionalArguments();
    // One database is open at a time: a second path is refused rather than passed over.
    if (result.positional.size() > 1) {
        result.what = Refuse;
        result.problem = QCoreApplication::translate("CommandLine", "Only one database can be opened at a time; "
                                                                    "'%1' and '%2' were named.")
                             .arg(result.positional.at(0), result.positional.at(1));
        result.positional.clear();
        return result;
    }
    return result;
}

QStringList CommandLine::argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

QString CommandLine::helpText()
{
    QCommandLineParser parser;
    setUp(parser);
    return parser.helpText();
}

int CommandLine::answer() const
{
    // The usage names the program as it was started, which the parser takes from the
    // application object.
    QByteArray name = program.toLocal8Bit();
    int argc = 1;
    char* argv[] = {name.data(), nullptr};
    std::unique_ptr<QCoreApplication> textOnly;
    if (!QCoreApplication::instance())
        textOnly = std::make_unique<QCoreApplication>(argc, argv);
    switch (what) {
    case Run:
        return 0;
    case ShowHelp:
        write(stdout, withQtOptions ? helpText() + QLatin1Char('\n') + qtOptionsHelp() : helpText());
        return 0;
    case ShowVersion:
        write(stdout, QStringLiteral("Tovik %1\n").arg(programVersion));
        return 0;
    case Refuse:
        write(stderr, problem + QLatin1Char('\n') + helpText());
        return 2;
    }
    return 2;
}
