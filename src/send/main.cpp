/*
 * Decodes and parses the arguments, answers a help request or a bad command line before a
 * QCoreApplication exists, then hands the rest to runSend and returns its exit code.
 */
#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "base/locale_setup.h"
#include "send/send_command.h"

int main(int argc, char** argv) {
    tarnwick::setupLocale();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const tarnwick::SendOptions options = tarnwick::parseSendOptions(arguments);
    if (options.help) {
        std::fputs(tarnwick::sendUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tarnwick-send: %s\n\n%s", options.error.toLocal8Bit().constData(),
                     tarnwick::sendUsage().toLocal8Bit().constData());
        return tarnwick::kExitNotStarted;
    }
    // Has to exist before runSend, which runs its event loop and reads the credential store
    // through it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-send"));
    try {
        return tarnwick::runSend(options, stdout, stderr);
    } catch (const std::exception& error) {
        // An exception that escapes runSend is reported here and ends with the code for a run that
        // could not start.
        std::fprintf(stderr, "tarnwick-send: %s\n", error.what());
    }
    return tarnwick::kExitNotStarted;
}
