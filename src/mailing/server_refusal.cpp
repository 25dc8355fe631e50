/*
 * Counts failures that repeat with the same step and reply on one server and decides when they
 * amount to the server refusing the sender. failed() builds a server's streak and delivered()
 * drops it; a server moved to refusing_ stays there for the life of the watch.
 */
#include "mailing/server_refusal.h"

#include "mailing/mailing_steps.h"
#include "transport/result_codes.h"

namespace tarnwick {

bool stepDependsOnRecipient(int step) {
    return step == rcRecipientError || step == rcNoSuchUser || step == rcMessageError || step == rcDataError;
}

// A code not listed counts as possibly the server's, so a new local failure must be added here.
bool failureMayBeTheServers(int code) {
    switch (code) {
    case rcOk:
    case rcFileOpenError:
    case rcFileTooLarge:
    case rcFileReadError:
    case rcBusy:
    case rcNoAddresses:
    case rcNoServers:
    case rcAborted:
    case rcNoMX:
    case rcDkimError:
    case rcNotPrepared:
    case rcContactFileMissing:
        return false;
    default:
        return true;
    }
}

ServerRefusalWatch::Verdict ServerRefusalWatch::failed(const QString& server, int step, const QString& reply,
                                                       const QString& domain) {
    if (refusing_.contains(server)) return Verdict::Refusing;
    Streak& streak = streaks_[server];
    Verdict verdict = Verdict::Streak;
    // The length test keeps a server's first failure from passing for a broken streak.
    if (streak.length > 0 && (streak.step != step || streak.reply != reply)) {
        verdict = Verdict::NewStreak;
        streak = Streak();
    }
    streak.step = step;
    streak.reply = reply;
    ++streak.length;
    streak.domains.insert(domain.toLower());
    // With a limit of 3, three equal recipient refusals for one domain stay a streak; a fourth for
    // another domain completes it.
    const bool spread = !stepDependsOnRecipient(step) || streak.domains.size() >= 2;
    if (streak.length >= limit_ && spread) {
        refusing_.insert(server, reply);
        // Leaves the reference `streak` dangling, so it must not be used after this.
        streaks_.remove(server);
        return Verdict::Refusing;
    }
    return verdict;
}

QString relayOutReply(int code, const QString& reply) {
    const QString trimmed = reply.trimmed();
    return trimmed.isEmpty() ? resultCodeText(code) : trimmed;
}

void ServerRefusalWatch::delivered(const QString& server) { streaks_.remove(server); }

}  // namespace tarnwick
