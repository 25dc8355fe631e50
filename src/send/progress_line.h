// The command's progress: sent, failed and left, the rate and the time left.
// On a terminal one line is rewritten in place; otherwise (a log, cron's
// mail) a plain line is written every few seconds.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>

namespace tarnwick {

class ProgressLine {
public:
    ProgressLine(std::FILE* out, bool terminal, qint64 plainEveryMs = 5000);
    void start(qint64 total);
    void outcome(bool sent);
    // The last state, then a line end.
    void finish();
    // The run waits for a server's quota until `until` (invalid: no more):
    // the line says so instead of a time left that would run down meanwhile.
    // `sendWindow`: the wait is for the contacts' send window, maybe days.
    void setWaitingUntil(const QDateTime& until, bool sendWindow = false);
    // The text as it stands.
    QString text() const;

private:
    void show(bool force);

    std::FILE* out_;
    bool terminal_;
    qint64 plainEveryMs_;
    qint64 total_ = 0;
    qint64 sent_ = 0;
    qint64 failed_ = 0;
    bool started_ = false;
    QElapsedTimer clock_;
    qint64 shownAt_ = -1;
    QDateTime waitingUntil_;
    bool waitingForWindow_ = false;
};

}  // namespace tarnwick
