/*
 * Scores a message with SpamAssassin and turns its text report into rules, hints and a summary.
 * SpamCheckRun does this on a thread of its own: start() hands the message to checkMessageForSpam,
 * which runs the tools through runTool and parses their output, and the report is posted back to
 * the object. A shared flag stops the work early when the object is destroyed.
 */
#include "mailing/spam_check.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

#include "base/translation.h"
#include "mailing/queued_call.h"

namespace tarnwick {

// Needs the heading with the score; without it the report carries an error and no rules. A heading
// of "Content analysis details: (5.3 points, 5.0 required)" gives score 5.3 and threshold 5.0.
SpamReport parseSpamReport(const QString& text) {
    SpamReport report;
    static const QRegularExpression kHeading(
        QStringLiteral(R"(Content analysis details:\s*\(\s*(-?[0-9.]+)\s+points?,\s*(-?[0-9.]+)\s+required\))"));
    const QRegularExpressionMatch heading = kHeading.match(text);
    if (!heading.hasMatch()) {
        report.error = translate("SpamAssassin не выдал отчета");
        return report;
    }
    report.score = heading.captured(1).toDouble();
    report.threshold = heading.captured(2).toDouble();
    // The table: " pts rule name  description", a line of dashes, then one
    // rule a line; a long description goes on in lines that start with blanks.
    static const QRegularExpression kRule(QStringLiteral(R"(^\s*(-?[0-9]+\.[0-9]+)\s+([A-Z0-9_]+)\s+(.*)$)"));
    // Starts after the heading, so dashes earlier in the text cannot be taken for the table's.
    const QStringList lines = text.mid(heading.capturedEnd()).split(QLatin1Char('\n'));
    bool inTable = false;
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        if (!inTable) {
            inTable = line.startsWith(QStringLiteral("----"));
            continue;
        }
        // A blank line ends the table only once it has begun; those between the heading and the
        // dashes are skipped above.
        if (line.trimmed().isEmpty()) break;
        const QRegularExpressionMatch rule = kRule.match(line);
        // Tried before the continuation case, because rule lines may start with blanks too.
        if (rule.hasMatch()) {
            report.rules.push_back({rule.captured(2), rule.captured(1).toDouble(), rule.captured(3).trimmed()});
        } else if (!report.rules.empty() && line.startsWith(QLatin1Char(' '))) {
            report.rules.back().description += QLatin1Char(' ') + line.trimmed();
        }
    }
    // Puts the costliest rules first and those with negative points last; rules with equal points
    // keep the report's order.
    std::stable_sort(report.rules.begin(), report.rules.end(),
                     [](const SpamRule& a, const SpamRule& b) { return a.points > b.points; });
    report.status = SpamReport::Status::Scored;
    return report;
}

namespace {

// Runs `program` with `input` on its standard input; false when it could
// not start or did not end in time.
bool runTool(const QString& program, const QStringList& arguments, const std::string& input, int timeoutMs,
             QByteArray& output, int& exitCode, QString& error, const std::atomic<bool>* cancelled) {
    QProcess process;
    // Keeps warnings on the error channel out of the report that gets parsed.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // The start and the run each get the full timeout, so a call can last about twice timeoutMs.
    if (!process.waitForStarted(timeoutMs)) {
        error = process.errorString();
        return false;
    }
    process.write(input.data(), static_cast<qint64>(input.size()));
    // Tells the program its input is complete; one that reads to the end of its input would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    // In slices, so that a window being closed need not wait for the program.
    bool ended = false;
    for (int waited = 0; !ended && waited < timeoutMs; waited += 100) {
        // The state is asked as well because waitForFinished also returns false for a process that
        // has already ended.
        ended = process.waitForFinished(100) || process.state() == QProcess::NotRunning;
        // A cancelled run leaves by the same way as a timeout: the program is killed and the
        // result is false.
        if (cancelled != nullptr && cancelled->load()) break;
    }
    if (!ended) {
        process.kill();
        process.waitForFinished(1000);
        error = translate("SpamAssassin не ответил вовремя");
        return false;
    }
    output = process.readAllStandardOutput();
    // A crash becomes -1, so it cannot pass for the exit code 0 that the caller looks for.
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (output.isEmpty()) error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // True means only that the program ended; a caller that cares about success must look at
    // exitCode.
    return true;
}

}  // namespace

// Tries the daemon first and falls through to the standalone program if the daemon is absent,
// fails or gives no readable report. It blocks until the tools are done, which is why SpamCheckRun
// calls it from a thread.
SpamReport checkMessageForSpam(const std::string& message, const SpamTools& tools,
                               const std::atomic<bool>* cancelled) {
    SpamReport report;
    const QString spamassassin = QStandardPaths::findExecutable(tools.spamassassin);
    const QString spamc = QStandardPaths::findExecutable(tools.spamc);
    QByteArray output;
    int exitCode = 0;
    QString error;
    // A running spamd has its rules loaded already: much quicker than a new
    // spamassassin. `spamc -K` only asks whether it is there.
    if (!spamc.isEmpty() && runTool(spamc, {QStringLiteral("-K")}, std::string(), 5000, output, exitCode, error, cancelled) &&  // notr
        exitCode == 0) {
        if (runTool(spamc, {QStringLiteral("-R")}, message, tools.timeoutMs, output, exitCode, error,
                    cancelled)) {  // notr
            report = parseSpamReport(QString::fromUtf8(output));
            report.tool = QStringLiteral("spamc");  // notr
            if (report.status == SpamReport::Status::Scored) return report;
        }
    }
    // Reached also when spamc is there but gave no score, so the report is emptied before it is
    // marked.
    if (spamassassin.isEmpty()) {
        report = SpamReport();
        report.status = SpamReport::Status::NotInstalled;
        return report;
    }
    // -L: local tests only; -t: the report is added even to a clean message;
    // -x: no per-user preferences file is created.
    if (!runTool(spamassassin, {QStringLiteral("-L"), QStringLiteral("-t"), QStringLiteral("-x")}, message,  // notr
                 tools.timeoutMs, output, exitCode, error, cancelled)) {
        report = SpamReport();
        report.error = error;
        return report;
    }
    report = parseSpamReport(QString::fromUtf8(output));
    report.tool = QStringLiteral("spamassassin");  // notr
    if (report.status != SpamReport::Status::Scored && !error.isEmpty()) report.error = error;
    return report;
}

// The first match wins, so exact names must stay ahead of the prefixes that cover them. A rule
// without advice gives an empty string, and spamReportText then adds no hint line.
QString spamRuleHint(const QString& rule) {
    if (rule == QStringLiteral("MIME_HTML_ONLY") || rule == QStringLiteral("TO_NO_BRKTS_HTML_ONLY") ||
        rule == QStringLiteral("MPART_ALT_DIFF"))  // notr
        return translate("Добавьте к письму текстовую часть с тем же содержанием, что и HTML");
    if (rule.startsWith(QStringLiteral("HTML_IMAGE_ONLY")) || rule.startsWith(QStringLiteral("HTML_IMAGE_RATIO")))
        return translate("В письме почти нет текста, одни картинки: напишите текст словами");
    if (rule == QStringLiteral("EMPTY_MESSAGE") || rule == QStringLiteral("MISSING_MIME_HB_SEP"))
        return translate("В письме нет текста: добавьте текст письма");
    if (rule.contains(QStringLiteral("SHORTENER")) || rule.startsWith(QStringLiteral("URI_WP_")))
        return translate("Замените короткие ссылки (bit.ly и подобные) полными адресами своего сайта");
    if (rule.contains(QStringLiteral("ALL_CAPS")) || rule.contains(QStringLiteral("UPPERCASE")))
        return translate("Не пишите тему или текст одними заглавными буквами");
    // Must come after the test for MISSING_MIME_HB_SEP, which has this prefix but needs other
    // advice.
    if (rule.startsWith(QStringLiteral("MISSING_")))
        return translate("В письме нет обязательного заголовка: проверьте настройки отправителя");
    if (rule == QStringLiteral("FREEMAIL_FROM") || rule == QStringLiteral("FREEMAIL_REPLYTO"))
        return translate("Рассылайте с адреса своего домена, а не бесплатной почты");
    return {};
}

QString spamReportText(const SpamReport& report) {
    QStringList lines;
    lines << translate("Оценка: %1 при пороге %2 (%3)")
                 .arg(report.score, 0, 'f', 1)
                 .arg(report.threshold, 0, 'f', 1)
                 .arg(report.isSpam() ? translate("письмо сочтут спамом") : translate("письмо не сочтут спамом"));
    for (const SpamRule& rule : report.rules) {
        // The points are padded to five places so that the names line up: 1.1 becomes "  1.1".
        // Name and description go in with one call, so a "%1" inside a name is not replaced by the
        // description.
        QString line = QStringLiteral("%1 %2  %3").arg(rule.points, 5, 'f', 1).arg(rule.name, rule.description);
        if (const QString hint = spamRuleHint(rule.name); !hint.isEmpty())
            line += QStringLiteral("\n      ") + hint;
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

SpamCheckRun::SpamCheckRun(QObject* parent)
    : QObject(parent), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

// The flag must be set before the join; otherwise the destructor would wait for the tool to finish
// or time out.
SpamCheckRun::~SpamCheckRun() {
    // The program is killed within a tenth of a second; nothing is said then.
    cancelled_->store(true);
    if (thread_.joinable()) thread_.join();
}

// Takes one check at a time and returns false, dropping the message, while one is under way.
bool SpamCheckRun::start(std::string message) {
    if (active_) return false;
    // A finished thread stays joinable until joined, and assigning to a joinable std::thread ends
    // the program.
    if (thread_.joinable()) thread_.join();
    active_ = true;
    // The thread gets its own copies of the tools, the message and the flag's pointer, so it reads
    // no member of this object while it works.
    const SpamTools tools = tools_;
    QPointer<SpamCheckRun> self(this);
    std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
    thread_ = std::thread([self, cancelled, tools, message = std::move(message)] {
        const SpamReport report = checkMessageForSpam(message, tools, cancelled.get());
        if (cancelled->load()) return;
        postToOwner(self, [report](SpamCheckRun& owner) {
            // Cleared before the signal, so a slot connected to finished can call start() again
            // straight away.
            owner.active_ = false;
            emit owner.finished(report);
        });
    });
    return true;
}

}  // namespace tarnwick
