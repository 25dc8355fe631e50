#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "base/locale_setup.h"
#include "base/translation.h"
#include "send/send_command.h"
#include "send/terminal_text.h"

int main(int argc, char** argv) {
    // The window's choice of language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
    // before anything is said, --help included.
    tarnwick::setupLocale();
    tarnwick::setupTranslation();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const tarnwick::SendOptions options = tarnwick::parseSendOptions(arguments);
    if (options.help) {
        std::fputs(tarnwick::sendUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs((tarnwick::sendVersionText() + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        // The error names the argument as it was given.
        std::fprintf(stderr, "tarnwick-send: %s\n\n%s", tarnwick::terminalText(options.error).toLocal8Bit().constData(),
                     tarnwick::sendUsage().toLocal8Bit().constData());
        return tarnwick::kExitNotStarted;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-send"));
    // The application object set the C library's locale from the environment
    // again, which can put messages back into the "C" locale where gettext
    // ignores LANGUAGE.
    tarnwick::setupTranslation(QString(), tarnwick::currentLanguage());
    try {
        return tarnwick::runSend(options, stdout, stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick-send: %s\n",
                     tarnwick::terminalText(QString::fromUtf8(error.what())).toLocal8Bit().constData());
    }
    return tarnwick::kExitNotStarted;
}
