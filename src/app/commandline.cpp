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
    QCommandLineParser parser;
    setUp(parser);
    if (!parser.parse(arguments)) {
        result.what = Refuse;
        result.problem = parser.errorText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        result.what = ShowHelp;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.what = ShowVersion;
        return result;
    }
    // A lone "-" is no option to the parser, but no database either; after "--" every
    // argument is a path, also one that starts with "-".
    const int endOfOptions = arguments.indexOf(QStringLiteral("--"));
    const int dash = arguments.indexOf(QStringLiteral("-"), 1);
    if (dash > 0 && (endOfOptions < 0 || dash < endOfOptions)) {
        result.what = Refuse;
        result.problem = QCoreApplication::translate("CommandLine", "Unknown option '%1'.").arg(QStringLiteral("-"));
        return result;
    }
    result.positional = parser.positionalArguments();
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
        write(stdout, helpText());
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
