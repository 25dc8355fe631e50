// The check of the sender's domain against what large mailbox providers ask
// of a bulk sender: SPF of the sending addresses, the DKIM key, DMARC and its
// alignment, the From domain's exchangers, the bounce address, TLS of each
// relay and the headers every message carries. Each check is one line for
// the operator: passed, warning, failed or not checked, with what to fix.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "settings/settings_state.h"
#include "verify/sender_domain.h"

namespace tarnwick {

class SqliteDb;

enum class CheckVerdict { Passed = 0, Warning = 1, Failed = 2, NotChecked = 3 };

struct CheckLine {
    QString key;    // stable name of the check ("spf", "dkim", "tls:Relay"), never shown
    QString title;  // "SPF", "DKIM", ...
    CheckVerdict verdict = CheckVerdict::NotChecked;
    QString text;   // one line: what was found and what to fix
    bool operator==(const CheckLine&) const = default;
};

struct DomainCheckReport {
    QDateTime checkedAt;
    std::vector<CheckLine> lines;
    // The Gmail and Yahoo bulk-sender rules: met, or those that are not.
    bool bulkRulesMet = false;
    QString summary;
    bool cancelled = false;

    bool allPassed() const;  // no line failed or stayed unchecked (warnings allowed)
    std::vector<CheckLine> failures() const;  // the failed lines, in order
    // What the start of a mailing names: the failed lines and the SPF
    // warnings (a softfail or neutral result, or a sending address that
    // cannot be known), in order. Receivers weigh those; a shorter DKIM key
    // or a bounce mailbox elsewhere costs no delivery.
    std::vector<CheckLine> startNotices() const;
    // Kept as JSON beside the runs; an unreadable text gives an empty report.
    QString toJson() const;
    static DomainCheckReport fromJson(const QString& json);
};

// The operator's word for a verdict.
QString verdictText(CheckVerdict verdict);

// One line for the start of a run: when the check was made and each of its
// start notices with what to fix; empty when there is none.
QString startNoticeLine(const DomainCheckReport& report);
// The check a run kept, in a few words for its history row: passed, or the
// titles of the notices.
QString domainCheckBrief(const DomainCheckReport& report);

struct DomainCheckOptions {
    DnsConfig dns;            // empty servers: the host's resolver configuration
    int tlsTimeoutMs = 15000;
    bool checkRelayTls = true;
    // The address receivers see for direct delivery; empty: found out
    // (publicOutgoingAddress), a warning when it cannot be.
    std::string directAddress;
};

// Runs every check (blocking: DNS and the relays' greetings). `progress`
// gets the checks done and their number before each step; `cancelled` set
// ends it with the lines so far.
DomainCheckReport checkSenderDomain(const SettingsState& settings, const DomainCheckOptions& options,
                                    const std::function<void(int done, int total, const QString& step)>& progress = {},
                                    const std::atomic<bool>* cancelled = nullptr);

// The last check's report, kept in the database (one for every group: the
// sender is the same), and read by the start of a mailing and its history.
void saveLastDomainCheck(SqliteDb& db, const DomainCheckReport& report);
std::optional<DomainCheckReport> loadLastDomainCheck(SqliteDb& db);
// The run `runId` keeps the last check as it stood when the run started.
void keepDomainCheckWithRun(SqliteDb& db, qint64 runId);
std::optional<DomainCheckReport> domainCheckOfRun(SqliteDb& db, qint64 runId);

// Runs checkSenderDomain on a thread of its own; its signals come on the
// owner's thread.
class DomainCheckRun : public QObject {
    Q_OBJECT
public:
    explicit DomainCheckRun(QObject* parent = nullptr);
    ~DomainCheckRun() override;
    void setOptions(const DomainCheckOptions& options) { options_ = options; }
    bool start(const SettingsState& settings);
    void cancel();
    bool active() const { return active_; }

signals:
    void progress(int done, int total, const QString& step);
    void finished(const tarnwick::DomainCheckReport& report);

private:
    DomainCheckOptions options_;
    std::thread thread_;
    bool active_ = false;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace tarnwick
