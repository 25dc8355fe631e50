/*
 * Turns the argument list into a CommandLine that tells the caller what to do; nothing is printed
 * and no folder is switched here. The checks run in a fixed order and the first that applies
 * returns: a parse error, a stray argument, help, version, then the data folder. So --help
 * together with an empty --data-dir still gives the help, while a misspelt option beside --help
 * gives the error.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QDir>

#include "base/translation.h"

namespace tarnwick {

namespace {

// The options the Qt application object takes itself; declared so that
// they are not refused here. Hidden from the help.
constexpr const char* kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                           "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                           "display", "name", "style", "stylesheet", "geometry", "title"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

QString versionText() { return QStringLiteral("tarnwick ") + QStringLiteral(TARNWICK_VERSION); }

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // "-platform xcb" is Qt's spelling; "-h" and "-v" still work as names.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(translate("Тарнвик: массовая рассылка писем по списку контактов."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, translate("Показать эту справку."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     translate("Показать версию программы."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     translate("Папка данных (настройки и база) вместо обычной."),
                                     translate("ПАПКА"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(dataDir);
    // Naming a value makes the parser take the next word with the option. In "-platform xcb" the
    // xcb would otherwise be left over as a positional argument and be refused below.
    for (const char* name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These are plain switches: a word after -reverse is not taken as its value and ends in the
    // stray argument error.
    for (const char* name : kQtFlags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    const QString program = arguments.isEmpty() ? QStringLiteral("tarnwick") : arguments.first();
    // parse() only reports failure, whereas process() would print the message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        result.action = CommandLine::Action::Error;
        result.output = program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n') +
                        translate("Список параметров: %1 --help").arg(program) + QLatin1Char('\n');
        return result;
    }
    // The program takes options only, so a forgotten dash is answered with an error instead of
    // being ignored.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Action::Error;
        result.output = program + QStringLiteral(": ") +
                        translate("Лишний аргумент: %1").arg(parser.positionalArguments().first()) +
                        QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        QString text = parser.helpText();
        // Without an application object Qt cannot know the program's name.
        text.replace(QStringLiteral("<executable_name>"), program);
        result.output = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.output = versionText() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(dataDir)) {
        const QString dir = parser.value(dataDir);
        // An empty dataDir in the result means the usual folder, so an empty or blank value must
        // be refused here or the option would be silently dropped. Trimming serves the test only;
        // the path keeps its spaces.
        if (dir.trimmed().isEmpty()) {
            result.action = CommandLine::Action::Error;
            result.output = program + QStringLiteral(": ") + translate("Не задана папка данных.") + QLatin1Char('\n');
            return result;
        }
        // Resolved against the folder the program was started in. From /home/op, "../mail" becomes
        // /home/op/../mail and then /home/mail; an absolute path is only tidied.
        result.dataDir = QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    }
    return result;
}

}  // namespace tarnwick
