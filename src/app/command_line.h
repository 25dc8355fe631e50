// The command line: --help, --version and --data-dir DIR. It is read before
// the application object exists, so help and version need no display. Qt's
// own options (-platform, -style, ...) are let through for the application
// object to take.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // What Help and Version print to standard output, Error to standard error.
    QString output;
    // --data-dir, made absolute; empty: the usual data folder.
    QString dataDir;
};

// arguments[0] is the program's name.
CommandLine parseCommandLine(const QStringList& arguments);

// "tarnwick 0.1"
QString versionText();

}  // namespace tarnwick
