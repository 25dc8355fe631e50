#include "mailing/after_send.h"

#include "base/mail_header.h"
#include "base/translation.h"
#include "mailing/mailing_steps.h"
#include "mailing/server_refusal.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {
QString notSent(const QString& display) {
    return display + QStringLiteral(": ") + translate("сообщение не отправлено");
}

// A final refusal of the contact's address itself (the reply to RCPT)
// makes the outcome mark the contact bounced.
void noteAddressRefusal(const AttemptReport& attempt, RunOutcome& outcome) {
    if (attempt.result != rcNoSuchUser && attempt.result != rcRecipientError) return;
    const std::string& reply = attempt.replyText;
    if (!isAddressRefusal(attempt.replyCode, reply)) return;
    outcome.addressRefused = true;
    outcome.email = extractAddress(attempt.display);
    const std::string status = replyEnhancedStatus(attempt.replyCode, reply);
    outcome.status = status.empty() ? QString::number(attempt.replyCode) : QString::fromStdString(status);
    outcome.reply = QString::fromStdString(reply).trimmed();
}
}  // namespace

QString attemptLine(const QString& display) {
    return translate("Отсылается сообщение на адрес") + QLatin1Char(' ') + display;
}

bool mayHaveArrived(const AttemptReport& attempt) {
    return !attempt.serverFault && attempt.dataEnded && !attempt.sent && attempt.replyCode == 0;
}

bool needsServerVerdict(const AttemptReport& attempt) {
    return !attempt.serverFault && attempt.relay && !attempt.sent && !mayHaveArrived(attempt);
}

AfterSend decideAfterSend(const AttemptReport& attempt, const RunView& run) {
    AfterSend decision;
    if (attempt.serverFault) {
        // The relay's own fault: the contact's row stays as it was, and the
        // pool gives the entry to another server (or keeps it for a resume).
        decision.lines << notSent(attempt.display) + QStringLiteral(". ") + translate("Ошибка сервера") +
                              QStringLiteral(": ") + resultCodeText(attempt.result);
        return decision;
    }
    const bool maybeArrived = mayHaveArrived(attempt);
    // The pool says whether a retry follows (a message that could not be
    // filled, for one, is final at once).
    const bool finalByRules = attempt.finished;
    const bool final = finalByRules || run.stopRequested;
    if (needsServerVerdict(attempt) && run.serverRefuses) {
        // The attempt says nothing of its contact: the row keeps its pending
        // mark and the outcome it showed before.
        decision.lines << notSent(attempt.display) + QStringLiteral(". ") +
                              translate("Сервер отказывается принимать сообщения");
        decision.clearInDoubt = attempt.dataEnded;
        decision.done = final;
        return decision;
    }

    // A message that could not be filled says why (the personalisation
    // limit's own text, for one).
    const QString codeText = isPreparationFailure(attempt.result) && !attempt.preparationError.isEmpty()
                                 ? attempt.preparationError.trimmed()
                                 : resultCodeText(attempt.result);
    if (!final) {
        // The server answered the final "." with a refusal: until the next
        // attempt the message is known not to have arrived.
        decision.clearInDoubt = attempt.dataEnded && !maybeArrived;
        decision.lines << (codeText.isEmpty() ? translate("Ошибка") + QStringLiteral("; ") + translate("пробуем еще раз")
                                              : translate("Ошибка") + QStringLiteral(": ") + codeText +
                                                    QStringLiteral("; ") + translate("пробуем еще раз"));
        return decision;
    }
    decision.done = true;
    // A stop lets the messages in flight end: only those it cut short read
    // as stopped, the others keep the server's own outcome. Those cut short
    // are not sent, and no failure: they wait for the resume like the rows
    // the run never reached.
    const bool cutByStop = run.stopRequested && !attempt.sent && attempt.result == rcAborted;
    decision.count = !cutByStop;
    RunOutcome& outcome = decision.outcome;
    outcome.row.id = attempt.contactId;
    outcome.row.at = attempt.at;
    outcome.row.sent = attempt.sent;
    outcome.row.inDoubt = maybeArrived;
    if (!attempt.sent) outcome.row.error = cutByStop ? translate("рассылка остановлена пользователем") : codeText;
    if (!attempt.sent && !cutByStop && finalByRules) noteAddressRefusal(attempt, outcome);
    // A failure cut short by the stop leaves the row pending, so that a resume
    // offers it again; a delivered one does not, or the resume would send it
    // twice. One that may have arrived stays pending and in doubt: the resume
    // asks about it.
    outcome.row.clearPending = attempt.sent || (finalByRules && !cutByStop && !maybeArrived);
    decision.delivered = attempt.relay && attempt.sent;
    // A refusal is written once its server has shown that it takes our mail
    // (or the run ends): until then it may be the server refusing us.
    decision.write = attempt.relay && !attempt.sent && !maybeArrived && failureMayBeTheServers(attempt.result)
                         ? AfterSend::Write::Hold
                         : AfterSend::Write::Now;

    const QString& errorText = outcome.row.error;
    if (attempt.sent)
        decision.lines << attempt.display + QStringLiteral(": ") + translate("сообщение отправлено успешно") +
                              QLatin1Char('.');
    else if (!errorText.isEmpty())
        decision.lines << notSent(attempt.display) + QStringLiteral(". ") + translate("Ошибка") +
                              QStringLiteral(": ") + errorText;
    else
        decision.lines << notSent(attempt.display) + QLatin1Char('.');
    return decision;
}

}  // namespace tarnwick
