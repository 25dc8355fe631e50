/*
 * Turns the command's arguments into SendOptions and carries out the one job they choose.
 * parseSendOptions refuses combinations that do not fit together; runSend then opens the database
 * and branches off the jobs in the order of what they need: first those without a group, then the
 * report, then the checks and the mailing, which need contacts and settings. For a mailing it
 * connects MailingRun's signals to the progress line and to a few local results, starts the run
 * and stays in the event loop until the run has finished. Stop signals reach that loop through one
 * global socket pair, so only one StopSignals may live at a time.
 */
#include "send/send_command.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <memory>
#include <stdexcept>
#include <utility>

#include "base/data_folder.h"
#include "base/errors.h"
#include "base/translation.h"
#include "contacts/column_list.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "contacts/database.h"
#include "contacts/encryption.h"
#include "contacts/groups.h"
#include "importexport/delivery_report.h"
#include "importexport/suppression_csv.h"
#include "mailing/bounce_processing.h"
#include "mailing/unsubscribe_import.h"
#include "mailing/mailing_clock.h"
#include "mailing/mailing_run.h"
#include "mailing/dkim_key.h"
#include "mailing/domain_check.h"
#include "mailing/mailing_steps.h"
#include "mailing/qt_main_thread.h"
#include "mailing/run_history.h"
#include "send/database_password_source.h"
#include "send/dry_run.h"
#include "send/headless_setup.h"
#include "send/progress_line.h"
#include "send/sender_checks_command.h"
#include "send/terminal_text.h"
#include "settings/credential_store.h"
#include "settings/database_credentials.h"
#include "settings/database_password.h"
#include "settings/settings_file.h"
#include "transport/sending_pool.h"

namespace tarnwick {

namespace {

// Global because a signal handler is given no object of ours. The handler writes to [1], the event
// loop reads from [0]; both are -1 while no StopSignals lives.
int gSignalPipe[2] = {-1, -1};

// One byte for each signal: take() counts the bytes, their value does not matter.
void onStopSignal(int) {
    const char byte = 1;
    // Nothing but a write is safe here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM reach the event loop as bytes on a socket pair while
// this lives; the old handlers come back afterwards.
class StopSignals {
public:
    StopSignals() {
        // The pair must exist before the handlers are installed, or an early signal would be
        // written to descriptor -1. Non-blocking on both ends: the handler never hangs on a full
        // buffer, and take() can read until nothing is left.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0)
            throw std::runtime_error("socketpair");
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // System calls that a signal interrupts are resumed where the system allows it, instead of
        // failing with EINTR in code that does not expect it.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        // The notifier works through Qt's event dispatcher, so the QCoreApplication must exist by
        // now.
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    }
    ~StopSignals() {
        // The reverse of the constructor: first the old handlers, so that no signal writes to a
        // closed descriptor, then the notifier, which must not watch a descriptor after it is
        // closed.
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        notifier_.reset();
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }
    QSocketNotifier& notifier() { return *notifier_; }
    // Reads the bytes waiting; returns how many signals came.
    static int take() {
        char buffer[16];
        int count = 0;
        // Reads until the empty socket makes read() return -1. With 20 signals waiting the reads
        // give 16 and 4, so the count is 20.
        for (ssize_t n; (n = ::read(gSignalPipe[0], buffer, sizeof buffer)) > 0;) count += static_cast<int>(n);
        return count;
    }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    std::unique_ptr<QSocketNotifier> notifier_;
};

// --import-unsubscribes: what the operator's unsubscribe page collected.
int importUnsubscribesCommand(SqliteDb& db, const QString& fileName, std::FILE* out, std::FILE* err) {
    try {
        // The import runs before anything is printed, so a refused file leaves `out` empty. Only
        // an AppError becomes a refusal; other exceptions pass through runSend to its caller.
        sayLine(out, unsubscribeImportText(importUnsubscribes(db, fileName)));
    } catch (const AppError& error) {
        return refuseToStart(err, error.message());
    }
    return kExitAllSent;
}

// --export-suppressions: every marked address, for another database or a backup.
int exportSuppressionsCommand(SqliteDb& db, const QString& fileName, std::FILE* out, std::FILE* err) {
    try {
        sayLine(out, suppressionExportText(exportSuppressionList(db, fileName), fileName));
    } catch (const AppError& error) {
        return refuseToStart(err, error.message());
    }
    return kExitAllSent;
}

// --import-suppressions: such a list marks its addresses in every group.
int importSuppressionsCommand(SqliteDb& db, const QString& fileName, std::FILE* out, std::FILE* err) {
    try {
        sayLine(out, suppressionImportText(importSuppressionList(db, fileName)));
    } catch (const AppError& error) {
        return refuseToStart(err, error.message());
    }
    return kExitAllSent;
}

}  // namespace

// Returns the code so that callers can report and leave in one statement.
int refuseToStart(std::FILE* err, const QString& reason) {
    sayLine(err, QStringLiteral("tarnwick-send: ") + reason);
    return kExitNotStarted;
}

// TARNWICK_VERSION has to be a string literal, since QStringLiteral takes nothing else.
QString sendVersionText() { return QStringLiteral("tarnwick-send ") + QStringLiteral(TARNWICK_VERSION); }

QString sendUsage() {
    return translate(
        "Запуск: tarnwick-send --group ИМЯ [--data-dir ПАПКА] [--resume | --restart] [--dry-run] [--limit N]\n"
        "        tarnwick-send --group ИМЯ [--data-dir ПАПКА] --report ФАЙЛ(.csv|.xlsx)\n"
        "        tarnwick-send --process-bounces [--data-dir ПАПКА]\n"
        "        tarnwick-send --check [--dns СЕРВЕР[,СЕРВЕР]] [--data-dir ПАПКА]\n"
        "        tarnwick-send --group ИМЯ --spam-check [--data-dir ПАПКА]\n"
        "        tarnwick-send --import-unsubscribes ФАЙЛ [--data-dir ПАПКА]\n"
        "        tarnwick-send --export-suppressions ФАЙЛ.csv | --import-suppressions ФАЙЛ.csv [--data-dir ПАПКА]\n"
        "\n"
        "Рассылает письмо группе ИМЯ с сообщением, серверами и настройками, сохраненными Тарнвиком.\n"
        "  --resume     только продолжить прерванную рассылку группы\n"
        "  --restart    разослать всем контактам группы заново\n"
        "               (без обоих: продолжить прерванную рассылку, иначе разослать всем)\n"
        "  --dry-run    подставить поля в каждое письмо и сообщить об ошибках; ни к чему не подключаться\n"
        "  --limit N    отправить не больше N писем; остальные ждут продолжения\n"
        "  --report Ф   записать отчет по контактам о последней рассылке группы; ничего не отправлять\n"
        "  --process-bounces  прочитать ящик для возвратов, заданный в Тарнвике: отметить контакты\n"
        "               всех групп, чьи письма вернулись или кто попросил их не присылать, удалить\n"
        "               эти письма и оставить в ящике все остальные; ничего не отправлять\n"
        "  --check      проверить домен отправителя (SPF, DKIM, DMARC, MX, TLS серверов, заголовки)\n"
        "               по правилам Gmail и Yahoo; код 0, когда ничего не провалено\n"
        "  --dns С      спрашивать при --check эти DNS-серверы, а не заданные в системе\n"
        "  --spam-check проверить в SpamAssassin письмо первому контакту группы; код 0 ниже порога\n"
        "  --import-unsubscribes Ф  отметить отписавшимися во всех группах контакты, чьи метки\n"
        "               (из адреса отписки с ((TOKEN))) или адреса стоят в файле, по одному в строке\n"
        "  --export-suppressions Ф  записать список исключений (вернувшиеся, жалобы, отписки) в CSV\n"
        "  --import-suppressions Ф  внести такой список в базу и отметить его адреса во всех группах\n"
        "Пароль базы данных берется из хранилища паролей или из файла, названного в\n"
        "TARNWICK_DB_PASSWORD_FILE (доступного только владельцу).\n"
        "Коды выхода: 0 все отправлено, 1 часть не отправлена, 2 рассылка не началась, 3 остановлена,\n"
        "4 серверы отказались принимать сообщения (контакты остались как были).\n") +
           setupUsage();
}

// The order of the tests is the rule: a run with 5 failures gives 4 when the servers refused, else
// 3 when it was stopped, else 1. Without failures a run that reached its end gives 0.
int sendExitCode(bool stopped, bool serversRefused, qint64 failed) {
    // Servers that refused us stopped the run: that is said before the stop.
    if (serversRefused) return kExitServersRefused;
    if (stopped) return kExitStopped;
    return failed > 0 ? kExitSomeFailed : kExitAllSent;
}

// Reads the arguments from index 1, after the program's name, and stops at the first one it cannot
// read. Then the combinations are checked, one job after another, and each job's block returns, so
// a later block can rely on the earlier jobs not being asked for. An option given twice keeps its
// last value. The caller has to look at `error` first: the other fields may be filled even when it
// is set.
SendOptions parseSendOptions(const QStringList& arguments) {
    SendOptions options;
    // Moves the loop's own index on, so the value is not read as an option afterwards. It must
    // therefore be called at most once for an argument.
    auto value = [&](qsizetype& i, const QString& name) -> QString {
        if (i + 1 >= arguments.size()) {
            options.error = translate("Параметру %1 нужно значение").arg(name);
            return {};
        }
        return arguments[++i];
    };
    bool resume = false;
    bool restart = false;
    for (qsizetype i = 1; i < arguments.size() && options.error.isEmpty(); ++i) {
        QString arg = arguments[i];
        QString inlineValue;
        bool hasInline = false;
        // Only the first equals sign separates: "--group=a=b" becomes the option "--group" with
        // the value "a=b". Options with a single dash are not split.
        if (arg.startsWith(QStringLiteral("--")) && arg.contains(QLatin1Char('='))) {
            inlineValue = arg.section(QLatin1Char('='), 1);
            arg = arg.section(QLatin1Char('='), 0, 0);
            hasInline = true;
        }
        // An inline value may be empty, as in "--group=", and is no error at this point; the
        // checks after the loop see an empty field.
        auto take = [&](const QString& name) { return hasInline ? inlineValue : value(i, name); };
        // A flag written with a value, such as "--resume=1", does not match its own branch. What
        // parseSetupOption accepts it stores in options.setup itself, so that branch has nothing
        // left to do.
        if (arg == QStringLiteral("--group")) options.group = take(arg);
        else if (arg == QStringLiteral("--data-dir")) options.dataDir = take(arg);
        else if (arg == QStringLiteral("--report")) options.reportFile = take(arg);
        else if (arg == QStringLiteral("--limit")) {
            // Text that is no number or too large clears `ok`. 0 is refused as well, because in
            // SendOptions it stands for no limit. An error already set by value() is kept, as it
            // tells the cause: the value is missing.
            const QString text = take(arg);
            bool ok = false;
            options.limit = text.toLongLong(&ok);
            if (options.error.isEmpty() && (!ok || options.limit <= 0))
                options.error = translate("Параметру --limit нужно положительное число");
        } else if (arg == QStringLiteral("--resume") && !hasInline) resume = true;
        else if (arg == QStringLiteral("--restart") && !hasInline) restart = true;
        else if (arg == QStringLiteral("--dry-run") && !hasInline) options.dryRun = true;
        else if (arg == QStringLiteral("--process-bounces") && !hasInline) options.processBounces = true;
        else if (parseSetupOption(arg, hasInline, [&] { return take(arg); }, options.setup)) {
        } else if (arg == QStringLiteral("--check") && !hasInline) options.domainCheck = true;
        else if (arg == QStringLiteral("--spam-check") && !hasInline) options.spamCheck = true;
        else if (arg == QStringLiteral("--dns")) options.dnsServers = take(arg).split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (arg == QStringLiteral("--import-unsubscribes")) options.unsubscribesFile = take(arg);
        else if (arg == QStringLiteral("--export-suppressions")) options.suppressionsExportFile = take(arg);
        else if (arg == QStringLiteral("--import-suppressions")) options.suppressionsImportFile = take(arg);
        else if ((arg == QStringLiteral("--help") || arg == QStringLiteral("-h")) && !hasInline) options.help = true;
        else if ((arg == QStringLiteral("--version") || arg == QStringLiteral("-v")) && !hasInline)
            options.version = true;
        else options.error = translate("Неизвестный параметр %1").arg(arguments[i]);
    }
    // The list commands stand alone: each one, and nothing but --data-dir beside it.
    const std::pair<const QString*, const char*> listCommands[] = {
        {&options.unsubscribesFile, "--import-unsubscribes"},
        {&options.suppressionsExportFile, "--export-suppressions"},
        {&options.suppressionsImportFile, "--import-suppressions"}};
    int listCount = 0;
    QString listName;
    // When several are given, the message names the last one in the table's order:
    // --import-unsubscribes together with --import-suppressions gives a count of 2 and names
    // --import-suppressions.
    for (const auto& [file, name] : listCommands)
        if (!file->isEmpty()) {
            ++listCount;
            listName = QLatin1String(name);
        }
    if (listCount > 0) {
        if (listCount > 1 || !options.group.isEmpty() || !options.reportFile.isEmpty() || resume || restart ||
            options.dryRun || options.limit > 0 || options.processBounces || options.domainCheck || options.spamCheck)
            options.error = translate("%1 не сочетается с другими параметрами, кроме --data-dir").arg(listName);
        return options;
    }
    // Help and version leave here, before the checks that would ask for --group.
    if (!options.error.isEmpty() || options.help || options.version) return options;
    if (options.setup.any() || options.setup.givenAlone()) {
        // Everything beside the set-up options except the group, which setupOptionsError gets by
        // itself and can judge separately.
        const bool others = resume || restart || options.dryRun || options.limit > 0 || !options.reportFile.isEmpty() ||
                            options.processBounces || options.domainCheck || options.spamCheck ||
                            !options.dnsServers.isEmpty() || !options.unsubscribesFile.isEmpty() ||
                            !options.suppressionsExportFile.isEmpty() || !options.suppressionsImportFile.isEmpty();
        // The loop's error is known to be empty here, so the assignment hides nothing.
        options.error = setupOptionsError(options.setup, options.group, others);
        return options;
    }
    if (options.domainCheck) {
        if (!options.group.isEmpty() || options.processBounces || options.spamCheck || !options.reportFile.isEmpty() ||
            resume || restart || options.dryRun || options.limit > 0)
            options.error = translate("--check не сочетается с другими параметрами, кроме --dns и --data-dir");
        return options;
    }
    // --check has returned above, so servers found here were given without it.
    if (!options.dnsServers.isEmpty()) {
        options.error = translate("--dns нужен только с --check");
        return options;
    }
    if (options.processBounces) {
        if (!options.group.isEmpty() || !options.reportFile.isEmpty() || resume || restart || options.dryRun ||
            options.limit > 0)
            options.error = translate("--process-bounces не сочетается с другими параметрами, кроме --data-dir");
        return options;
    }
    // The first test that fits gives the message. A group name of nothing but spaces counts as
    // missing; any other name is kept untrimmed, as runSend compares it exactly.
    if (resume && restart) options.error = translate("--resume и --restart исключают друг друга");
    else if (options.group.trimmed().isEmpty()) options.error = translate("Нужен параметр --group ИМЯ");
    else if (options.spamCheck && (resume || restart || options.dryRun || options.limit > 0 || !options.reportFile.isEmpty()))
        options.error = translate("--spam-check ничего не отправляет и не принимает других параметров, кроме --group");
    else if (!options.reportFile.isEmpty() && (resume || restart || options.dryRun || options.limit > 0))
        options.error = translate("--report ничего не отправляет и не принимает других параметров");
    // Without either flag the mode is Auto: an interrupted mailing is continued, otherwise
    // everyone is mailed.
    options.mode = resume ? ResumeMode::Resume : restart ? ResumeMode::Restart : ResumeMode::Auto;
    return options;
}

// Expects options without an error. Each job returns its exit code directly; only the mailing
// itself enters the event loop.
int runSend(const SendOptions& options, std::FILE* out, std::FILE* err) {
    // Set before runSetup and before the first file path is asked for, so that they all see the
    // chosen folder.
    if (!options.dataDir.isEmpty()) setDataFolderOverride(options.dataDir);
    // The set-up of a data folder without a display sends nothing.
    if (options.setup.any()) return runSetup(options.setup, options.group, out, err);
    const QString databaseFile = databaseFilePath();
    // A missing file would be created empty: that is never what was meant.
    if (!QFileInfo::exists(databaseFile))
        return refuseToStart(err, translate("Нет базы данных %1").arg(databaseFile));

    ContactDatabase database;
    DatabasePasswordSource passwords(databaseFile);
    // The callback holds a reference to `passwords`, which is declared after `database` but in the
    // same scope, so it is there for the opening below.
    database.setAskPassword([&passwords](QByteArray& password) { return passwords.next(password); });
    // The password source's reason goes first: it tells why no password could be had, where the
    // database could only say that it did not open.
    if (!database.openDatabase())
        return refuseToStart(err, passwords.reason().isEmpty() ? database.lastError() : passwords.reason());
    SqliteDb& db = database.db();
    database.ensureBaseTables();

    // The jobs from here to the bounce mailbox take no group, so they come before the group
    // lookup, which would search for an empty name.
    if (options.domainCheck) {
        FallbackCredentialStore credentials(std::make_unique<KeychainCredentialStore>());
        const SettingsState settings = loadSettings(settingsFilePath(), credentials);
        return domainCheckCommand(db, settings, options.dnsServers, out, err);
    }

    if (!options.unsubscribesFile.isEmpty()) return importUnsubscribesCommand(db, options.unsubscribesFile, out, err);
    if (!options.suppressionsExportFile.isEmpty())
        return exportSuppressionsCommand(db, options.suppressionsExportFile, out, err);
    if (!options.suppressionsImportFile.isEmpty())
        return importSuppressionsCommand(db, options.suppressionsImportFile, out, err);
    if (options.processBounces) {
        FallbackCredentialStore credentials(std::make_unique<KeychainCredentialStore>());
        SettingsState settings = loadSettings(settingsFilePath(), credentials);
        // Passwords kept in the database are used only when the settings say so and the database
        // is encrypted. They are filled into this local copy of the settings.
        if (settings.passwordsInDatabase && database.isEncrypted()) {
            DatabaseCredentialStore inDatabase(db, [] { return true; });
            fillMissingPasswords(settings, inDatabase);
        }
        // Interrupted, the visit ends without QUIT: the server deletes nothing,
        // and what was marked stays marked.
        BounceProcessor processor;
        // Replies to earlier mailings still come after the header was switched off.
        const BounceSummary summary = processor.process(db, settings.bounceMailbox, settings.headers.unsubscribeEmail);
        if (!summary.error.isEmpty()) return refuseToStart(err, summary.error);
        sayLine(out, bounceSummaryText(summary));
        return kExitAllSent;
    }

    // The name must match exactly, upper and lower case included. An empty table name afterwards
    // means that no group matched.
    QString table;
    for (const ContactGroup& group : loadGroups(db))
        if (group.groupName == options.group) table = group.tableName;
    if (table.isEmpty()) return refuseToStart(err, translate("Группа «%1» не найдена").arg(options.group));

    // Comes before the settings and contacts are loaded, so a report can be written even for a
    // group that has no contacts now.
    if (!options.reportFile.isEmpty()) {
        const std::vector<DeliveryReportLine> lines = lastRunReport(db, table);
        if (lines.empty()) return refuseToStart(err, translate("Группа «%1» еще не рассылалась").arg(options.group));
        // Any standard exception counts as a failed write, and its text is read as UTF-8. The
        // two-argument arg() fills both places in one pass, so a percent sign in the file name
        // cannot take the place of the reason.
        try {
            writeDeliveryReport(lines, options.group, options.reportFile);
        } catch (const std::exception& error) {
            return refuseToStart(err, translate("Не удалось записать отчет %1: %2")
                                   .arg(options.reportFile, QString::fromUtf8(error.what())));
        }
        sayLine(out, translate("Отчет записан: %1 (контактов: %2)").arg(options.reportFile).arg(lines.size()));
        return kExitAllSent;
    }

    // Lives to the end of the run, as fellBack() is asked further down, once the settings have
    // been loaded through it.
    FallbackCredentialStore credentials(std::make_unique<KeychainCredentialStore>());
    SettingsState settings = loadSettings(settingsFilePath(), credentials);
    if (settings.passwordsInDatabase && database.isEncrypted()) {
        DatabaseCredentialStore inDatabase(db, [] { return true; });
        fillMissingPasswords(settings, inDatabase);
    }

    ColumnList columns;
    // A group without a stored column list gets the default columns.
    if (!loadColumnList(db, table, columns)) columns = buildDefaultColumns();
    CurrentGroup group;
    group.set(table, std::move(columns));
    ContactViews views(db);
    views.open(table);
    // Checked ahead of --spam-check and --dry-run, so these too are refused for an empty group.
    if (views.working().isEmpty()) return refuseToStart(err, translate("В группе «%1» нет контактов").arg(options.group));

    const InterruptedMailing interrupted = findInterruptedMailing(db, table);
    // Only an explicit --resume insists on an interrupted mailing; Auto goes on without one.
    if (options.mode == ResumeMode::Resume && !interrupted.interrupted)
        return refuseToStart(err, translate("У группы «%1» нет прерванной рассылки").arg(options.group));

    if (options.spamCheck) return spamCheckCommand(db, views.working(), group.columns(), settings, out, err);

    if (options.dryRun) {
        // The dry run covers the contacts the real run would: with an interrupted mailing Auto and
        // --resume give true, --restart gives false.
        const bool resume = interrupted.interrupted && options.mode != ResumeMode::Restart;
        return dryRun(db, views.working(), group.columns(), settings, resume, options.limit, out, err);
    }

    // The order of these declarations matters. Locals are destroyed in reverse, so the run goes
    // before the ui, clock and pool it was given, and the pool before its dispatcher.
    QtMainThreadDispatcher dispatcher;
    SendingPool pool(&dispatcher);
    pool.addressList().setMaxTries(2);
    pool.synchronizeEvents = true;
    SystemClock clock;
    CommandRunUi ui(options.mode, err);
    ui.setCredentialStoreUnreachable(credentials.fellBack());
    MailingRun run(pool, db, views, group, settings, clock);
    run.setUi(&ui);
    run.setRowLimit(options.limit);
    // Connected before run.start(), so that neither the recorder nor the domain check's copy
    // misses a signal of the run.
    RunHistoryRecorder history(run, db, clock, RunOrigin::Command);
    keepDomainCheckWith(history, db);

    // Judged by `out` itself: redirected to a file or a pipe it gets plain lines, even when the
    // command was started from a terminal.
    ProgressLine progress(out, ::isatty(::fileno(out)) != 0);
    // Both waits share the progress line's one wait state, so the latest call is what it shows;
    // `true` selects the wording for the send window.
    ui.onQuotaWait = [&progress](const QDateTime& until) { progress.setWaitingUntil(until); };
    ui.onSendWindowWait = [&progress](const QDateTime& until) { progress.setWaitingUntil(until, true); };
    // Written by the lambdas below through references while the event loop runs, and read after it
    // has ended. `started` tells a run that got as far as sending from one that gave up while
    // preparing.
    bool started = false;
    bool stopped = false;
    bool serversRefused = false;
    qint64 sent = 0;
    qint64 failed = 0;
    QObject::connect(&run, &MailingRun::sendingStarted, [&] {
        started = true;
        progress.start(run.rowCount());
    });
    QObject::connect(&run, &MailingRun::outcomeCounted,
                     [&](qint64, bool wasSent, int, const QString&, int) { progress.outcome(wasSent); });
    // The final counts come from the run, not from the progress line. Why it ended is asked here
    // too, at the moment of the signal.
    QObject::connect(&run, &MailingRun::sendingEnded, [&](qint64 s, qint64 f, qint64) {
        sent = s;
        failed = f;
        stopped = run.stopRequested();
        serversRefused = run.stoppedByServers();
        progress.finish();
    });
    // Queued, because quit() has no effect before exec() runs. Should the run finish while start()
    // is still on the stack, the quit waits as an event and ends the loop as soon as it begins.
    QObject::connect(&run, &MailingRun::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // Declared after the run, so it is destroyed first and its notifier can no longer call into
    // the run. Installed before start(): a signal during the preparation stays in the socket until
    // the loop reads it.
    StopSignals stopSignals;
    QObject::connect(&stopSignals.notifier(), &QSocketNotifier::activated, [&] {
        // Read even when no run is active, since bytes left in the socket would wake the notifier
        // again and again.
        const int count = StopSignals::take();
        if (count <= 0 || !run.active()) return;
        // The first stop lets the messages in flight end and records them;
        // a second one cuts them short.
        sayLine(err, run.stopRequested() ? translate("Рассылка прерывается") : translate("Рассылка останавливается"));
        // Two signals may arrive in one wake-up; then count is 2 and stop() is called twice, just
        // as for two separate ones. More than two add nothing, so a burst of five also makes two
        // calls.
        for (int i = 0; i < count && i < 2; ++i) run.stop();
    });

    // A server that logs on in clear is refused its login: said before the run.
    for (const QString& line : plainPasswordWarnings(settings)) sayLine(err, line);
    if (const QString warning = dkimKeyFileWarning(settings.user.dkimKeyFile); !warning.isEmpty()) sayLine(err, warning);
    // The last sender-domain check's failures only inform: the run goes on.
    try {
        // Nothing is said when no check was ever stored or its notice is empty. A database error
        // while reading it is only printed and does not keep the mailing from starting.
        if (const std::optional<DomainCheckReport> check = loadLastDomainCheck(db))
            if (const QString line = startNoticeLine(*check); !line.isEmpty())
                sayLine(err, QStringLiteral("tarnwick-send: ") + translate("предупреждение: %1").arg(line));
    } catch (const StorageError& error) {
        sayLine(err, QStringLiteral("tarnwick-send: ") + error.message());
    }
    try {
        // The message as the settings file saved it: the command never edits it.
        run.start(runMessageOf(settings.message));
    } catch (const std::exception& error) {
        return refuseToStart(err, QString::fromUtf8(error.what()));
    }
    // start() can also decline without an exception. The refusal noted by the ui is the most exact
    // reason, then its last status line, then a general text. Entering the loop here could wait
    // for an end that never comes.
    if (!run.active()) {
        const QString reason = ui.refusal().isEmpty() ? ui.lastStatusLine() : ui.refusal();
        return refuseToStart(err, reason.isEmpty() ? translate("Рассылка не началась") : reason);
    }
    // Blocks until the queued quit above; all sending, progress and stop handling happens inside.
    QCoreApplication::exec();
    // The run was active but ended before its first sendingStarted, so nothing was counted and the
    // code is that of a command that did not start.
    if (!started) {
        const QString reason = ui.lastStatusLine();
        return refuseToStart(err, reason.isEmpty() ? translate("Рассылка не началась") : reason);
    }
    sayLine(out, translate("Рассылка %1: отправлено сообщений: %2, не отправлено: %3")
                 .arg(stopped ? translate("остановлена") : translate("закончена"))
                 .arg(sent)
                 .arg(failed));
    return sendExitCode(stopped, serversRefused, failed);
}

}  // namespace tarnwick
