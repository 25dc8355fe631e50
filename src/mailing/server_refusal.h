// Tells a server that refuses us from recipients that are refused: a relay
// that gives the same reply at the same step to many messages in a row, for
// recipients of different domains, is turning the sender (or its login, or
// its address) away. Counting goes per server; a delivered message or a
// different reply starts the count anew.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace tarnwick {

class ServerRefusalWatch {
public:
    explicit ServerRefusalWatch(int limit) : limit_(limit < 2 ? 2 : limit) {}

    enum class Verdict {
        Streak,       // the failure continues the server's streak (or starts it)
        NewStreak,    // the failure ends the streak before it: those were the recipients' own
        Refusing,     // the streak reached the limit: the server refuses us
    };
    // A failed attempt on `server` at `step` (the result code, which names the
    // step) with the server's `reply`, for a recipient of `domain`.
    Verdict failed(const QString& server, int step, const QString& reply, const QString& domain);
    // A delivered message: the server takes our mail.
    void delivered(const QString& server);

    bool refusing(const QString& server) const { return refusing_.contains(server); }
    // The reply of a refusing server.
    QString reply(const QString& server) const { return refusing_.value(server); }
    int limit() const { return limit_; }

private:
    struct Streak {
        int step = 0;
        QString reply;
        int length = 0;
        QSet<QString> domains;
    };
    int limit_;
    QHash<QString, Streak> streaks_;
    QHash<QString, QString> refusing_;
};

// Whether the reply to this step can depend on the recipient: then a streak
// needs recipients of at least two domains, since one domain's mail exchanger
// may well refuse all its mail for a reason of its own.
bool stepDependsOnRecipient(int step);
// Whether a failure with this code can come from the server's side at all:
// not a stop, not our own file or signing trouble.
bool failureMayBeTheServers(int code);

// Connection, TLS and greeting failures of a relay in a row, with no message
// delivered by it in between, that take it out of a mailing; a refused login
// takes it out at once. Such attempts cost their contacts no try.
inline constexpr int kRelayFaultsInARow = 3;
// What the operator reads of a relay taken out of the run: its own reply
// when it gave one, else the text of the result code (a connection that
// failed has no reply).
QString relayOutReply(int code, const QString& reply);

}  // namespace tarnwick
