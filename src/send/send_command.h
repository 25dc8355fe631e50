// tarnwick-send: the mailing of one group with the saved message, servers
// and settings of a data folder, without a display. The run is the window's
// own MailingRun; this is its command-line face.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

#include "send/command_run_ui.h"
#include "send/headless_setup.h"

namespace tarnwick {

// Exit codes.
inline constexpr int kExitAllSent = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitNotStarted = 2;  // also a bad command line
inline constexpr int kExitStopped = 3;
// Every server refused us (login refused, or not reachable a few times in a
// row): the contacts' rows are as they were, the run can be resumed.
inline constexpr int kExitServersRefused = 4;

// The exit code of a run that started sending.
int sendExitCode(bool stopped, bool serversRefused, qint64 failed);

struct SendOptions {
    QString group;
    QString dataDir;
    ResumeMode mode = ResumeMode::Auto;
    bool dryRun = false;
    qint64 limit = 0;  // 0: every contact
    QString reportFile;  // set: write the last run's report, send nothing
    bool processBounces = false;  // read the bounce mailbox, mark contacts, send nothing
    SetupOptions setup;           // --import, --set-message: prepare the data folder, send nothing
    bool domainCheck = false;     // --check: the sender's domain, send nothing
    bool spamCheck = false;       // --spam-check: the first contact's message, send nothing
    QStringList dnsServers;       // --dns: the servers --check asks
    QString unsubscribesFile;     // set: mark the file's tokens and addresses unsubscribed, send nothing
    QString suppressionsExportFile;  // set: write the suppression list to this CSV, send nothing
    QString suppressionsImportFile;  // set: put this CSV's addresses on the list, mark them, send nothing
    bool help = false;
    bool version = false;
    QString error;  // the command line could not be read: why
};

SendOptions parseSendOptions(const QStringList& arguments);
QString sendUsage();
// "tarnwick-send: " and `reason` on `err` (outside text shown as \xNN); the
// exit code of a command that could not start.
int refuseToStart(std::FILE* err, const QString& reason);

// "tarnwick-send" and the version, as "tarnwick --version" says its own.
QString sendVersionText();

// Runs the command under the QCoreApplication that exists; returns the exit
// code. Progress goes to `out`, reasons and warnings to `err`.
int runSend(const SendOptions& options, std::FILE* out, std::FILE* err);

}  // namespace tarnwick
