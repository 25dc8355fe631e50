/*
 * Counts message outcomes and writes them as one status line to a C stream. start() resets the
 * counts and the clock; outcome() and setWaitingUntil() change the state and go through show(),
 * which limits how often outcomes reach the stream, while text() builds the wording from the
 * counters alone. finish() ends the line and needs a start() before it.
 */
#include "send/progress_line.h"

#include <QLocale>
#include <QTime>

#include "base/translation.h"

namespace tarnwick {

ProgressLine::ProgressLine(std::FILE* out, bool terminal, qint64 plainEveryMs)
    : out_(out), terminal_(terminal), plainEveryMs_(plainEveryMs) {}

void ProgressLine::start(qint64 total) {
    total_ = total;
    sent_ = 0;
    failed_ = 0;
    started_ = true;
    clock_.start();
    // -1 means nothing shown since this start.
    shownAt_ = -1;
    show(true);
}

void ProgressLine::outcome(bool sent) {
    ++(sent ? sent_ : failed_);
    show(false);
}

QString ProgressLine::text() const {
    const qint64 done = sent_ + failed_;
    const qint64 left = qMax<qint64>(0, total_ - done);
    // An average since start(), waits included; without a running clock the rate stays 0, which
    // also keeps the division below from a zero divisor.
    const double seconds = started_ ? clock_.elapsed() / 1000.0 : 0;
    const double rate = seconds > 0 ? done / seconds : 0;
    QString line = translate("отправлено: %1, не отправлено: %2, осталось: %3")
                       .arg(QString::number(sent_), QString::number(failed_), QString::number(left));
    if (waitingUntil_.isValid() && waitingForWindow_) {
        line += QStringLiteral(", ") + translate("ждет окна отправки до %1")
                                           .arg(QLocale().toString(waitingUntil_, QLocale::ShortFormat));
        return line;
    }
    if (waitingUntil_.isValid()) {
        // The rate of the sending before says nothing of a wait for a quota.
        line += QStringLiteral(", ") + translate("ждет квоты сервера до %1").arg(waitingUntil_.toString(QStringLiteral("HH:mm:ss")));
        return line;
    }
    line += QStringLiteral(", %1 ").arg(rate, 0, 'f', 1) + translate("сообщ./с");
    if (rate > 0 && left > 0) {
        // With 90 of 300 done in 45 s the rate is 2.0, 210 are left and 105 seconds give
        // "0:01:45".
        const qint64 secondsLeft = static_cast<qint64>(left / rate);
        line += QStringLiteral(", ") + translate("еще") + QLatin1Char(' ') +
                QStringLiteral("%1:%2:%3")
                    .arg(secondsLeft / 3600)
                    .arg((secondsLeft / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(secondsLeft % 60, 2, 10, QLatin1Char('0'));
    }
    return line;
}

void ProgressLine::show(bool force) {
    const qint64 now = clock_.isValid() ? clock_.elapsed() : 0;
    const qint64 every = terminal_ ? 200 : plainEveryMs_;
    // Outcomes inside the interval are counted but not written; the next line shown includes them.
    if (!force && shownAt_ >= 0 && now - shownAt_ < every) return;
    shownAt_ = now;
    const QByteArray bytes = text().toLocal8Bit();
    // In place: back to the line's start, the text, the rest of the old one erased.
    if (terminal_) std::fprintf(out_, "\r%s\x1b[K", bytes.constData());
    else std::fprintf(out_, "%s\n", bytes.constData());
    std::fflush(out_);
}

void ProgressLine::setWaitingUntil(const QDateTime& until, bool sendWindow) {
    waitingUntil_ = until;
    waitingForWindow_ = sendWindow;
    if (started_) show(true);
}

void ProgressLine::finish() {
    if (!started_) return;
    // Forced, so outcomes held back by the interval still appear, and before started_ is cleared,
    // since text() would then show a rate of 0.
    show(true);
    if (terminal_) std::fputc('\n', out_);
    std::fflush(out_);
    started_ = false;
}

}  // namespace tarnwick
