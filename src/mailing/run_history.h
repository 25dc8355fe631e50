// The record of every mailing run, whichever face started it: one row per
// run (group, start, end, origin, counts by final outcome, servers, whether
// it was stopped) and one per contact's final outcome, from which the
// delivery report and the run's chart are read.
#pragma once
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

#include "importexport/delivery_report.h"
#include "mailing/mailing_clock.h"

namespace tarnwick {

class MailingRun;
class SqliteDb;
class Statement;

enum class RunOrigin { Window = 0, Command = 1 };
enum class RunState { Running = 0, Finished = 1, Stopped = 2 };

struct RunRecord {
    qint64 id = 0;
    QString groupName;
    QString startedAt;  // "yyyy-MM-dd HH:mm:ss"
    QString endedAt;    // empty while running, or when the run was cut off
    RunOrigin origin = RunOrigin::Window;
    bool resumed = false;
    qint64 total = 0;  // rows the run addressed
    qint64 sent = 0;
    qint64 failed = 0;
    QMap<int, qint64> failedByCode;  // result code -> failures
    QString servers;  // those that carried at least one message, in the list's order
    RunState state = RunState::Running;
};

// Creates the two tables when a database lacks them (one opened without the
// schema upgrade).
void ensureRunHistoryTables(SqliteDb& db);

// Runs of the table still marked running while nobody mails the group (the
// caller holds its lock): runs cut off by a kill or a crash, whose last
// counts never reached the history. Their counts are taken from the rows
// (outcomes written since the run's start: delivered, and final failures),
// and they are marked stopped. Returns how many were settled.
int settleCutOffRuns(SqliteDb& db, const QString& table);

// The latest `limit` runs of a group's table, newest first.
std::vector<RunRecord> recentRuns(SqliteDb& db, const QString& table, int limit);

// Each contact's latest outcome in the group's last run and the runs it
// resumed, in row order. Empty when the group was never mailed.
std::vector<DeliveryReportLine> lastRunReport(SqliteDb& db, const QString& table);

// A run's final outcomes in the order they came: seconds since the run's
// start, delivered or not, and the result code.
struct RunOutcomePoint {
    double seconds = 0;
    bool sent = false;
    int resultCode = 0;
};
std::vector<RunOutcomePoint> runOutcomes(SqliteDb& db, qint64 runId);

// Listens to a run and records it. Writing the history never stops a
// mailing: a failure is reported once through qWarning and recording ends.
class RunHistoryRecorder : public QObject {
    Q_OBJECT
public:
    RunHistoryRecorder(MailingRun& run, SqliteDb& db, const Clock& clock, RunOrigin origin,
                       QObject* parent = nullptr);
    ~RunHistoryRecorder() override;

    // The run being recorded or the last one recorded (0: none yet).
    qint64 currentRunId() const { return runId_; }

signals:
    // The run's row was written (started, counts, ended).
    void recorded(qint64 runId);

private:
    struct Pending {
        qint64 contactId;
        bool sent;
        int resultCode;
        QString reply;
        int tries;
        QDateTime at;
    };
    void started();
    void pruneOutcomes();
    void outcome(qint64 contactId, bool sent, int resultCode, const QString& reply, int tries, const QString& server);
    QString carriedText() const;
    void ended();
    void flush();
    void writeRun(RunState state);
    void guarded(const std::function<void()>& work);

    MailingRun& run_;
    SqliteDb& db_;
    const Clock& clock_;
    LocalTimes outcomeTimes_;
    RunOrigin origin_;
    qint64 runId_ = 0;
    bool recording_ = false;
    QString table_;
    qint64 sent_ = 0;
    qint64 failed_ = 0;
    QMap<int, qint64> byCode_;
    QStringList configured_;  // the run's servers in the list's order
    QSet<QString> carried_;   // those that delivered a message
    QList<Pending> pending_;
    QTimer flushTimer_;
};

// "code=count;code=count" and back.
QString failuresByCodeText(const QMap<int, qint64>& byCode);
QMap<int, qint64> parseFailuresByCode(const QString& text);

}  // namespace tarnwick
