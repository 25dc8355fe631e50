/*
 * Stands in for a page when a run has no operator to ask. Questions and password requests are
 * declined, and the reason is kept in refusal_, where a later one replaces an earlier one. Waits
 * and server refusals are written to err_ at once.
 */
#include "send/command_run_ui.h"

#include "base/translation.h"
#include "send/database_password_source.h"
#include "send/terminal_text.h"

namespace tarnwick {

bool CommandRunUi::confirm(const QString& question) {
    // Keeps the text up to the first full stop: "The subject is empty. Send anyway?" leaves "The
    // subject is empty" as the reason.
    refusal_ = question.section(QLatin1Char('.'), 0, 0).trimmed();
    return false;
}

void CommandRunUi::showLockError() {
    refusal_ = translate("Рассылка по этой группе уже идет в другом экземпляре программы.");
}

ServerPasswordAnswer CommandRunUi::askServerPassword(const ServerSettings& server) {
    if (storeUnreachable_)
        refusal_ = translate("Для сервера %1 нет пароля: %2. Храните пароли серверов в зашифрованной базе "
                             "данных (man tarnwick-send, раздел FILES)")
                       .arg(server.displayName, credentialStoreUnreachableText());
    else
        refusal_ = translate("Для сервера %1 не задан пароль: сохраните его в программе").arg(server.displayName);
    // The empty answer supplies no password.
    return {};
}

// Both kinds of wait share waiting_, so going straight from one to the other prints nothing new.
// An invalid time ends the wait, and the next valid one is printed again.
void CommandRunUi::sayWait(const QDateTime& until) {
    // One wait may be moved on as the servers' windows open; it is said once.
    if (until.isValid() && !waiting_) {
        std::fprintf(err_, "\n%s\n", lastLine_.toLocal8Bit().constData());
        std::fflush(err_);
    }
    waiting_ = until.isValid();
}

void CommandRunUi::showQuotaWait(const QDateTime& until) {
    sayWait(until);
    if (onQuotaWait) onQuotaWait(until);
}

void CommandRunUi::showSendWindowWait(const QDateTime& until) {
    sayWait(until);
    if (onSendWindowWait) onSendWindowWait(until);
}

void CommandRunUi::showServerRefusal(const QString& server, const QString& reply, bool runStopped) {
    QString text = translate("Сервер %1 отказывается принимать наши сообщения. Его ответ:").arg(server) +
                   QLatin1Char(' ') + reply;
    if (runStopped) text += QLatin1Char(' ') + translate("Других серверов нет: рассылка остановлена.");
    // The server's reply is foreign text, so the whole line goes through terminalText() before it
    // is printed.
    std::fprintf(err_, "\n%s\n", terminalText(text).toLocal8Bit().constData());
    std::fflush(err_);
}

}  // namespace tarnwick
