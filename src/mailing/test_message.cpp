/*
 * Sends one message through the shared pool and shows its outcome on the page. send() prepares the
 * pool, hooks the handlers and starts it with an address list of one entry; beforeSend() then
 * fills the worker's session from the test box, and afterSend() turns the entry's state into
 * status text. The end arrives as a posted call to poolIdle(), which drops the handlers before
 * done() unlocks the page. active_ spans that whole path: it bars a second send and lets a late
 * posted call be ignored.
 */
#include "mailing/test_message.h"

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "mailing/mailing_steps.h"
#include "settings/settings_state.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

#include <QTimer>

namespace tarnwick {

TestMessage::TestMessage(SendingPool& pool, const SettingsState& settings, QObject* parent)
    : QObject(parent), pool_(pool), settings_(settings) {}

TestMessage::~TestMessage() {
    // The handlers go with handlers_.
    if (active_) pool_.stop();
}

void TestMessage::setUi(TestMessageUi* ui) {
    // With its page going, the run is wound up here instead of in done(), which would call ui_;
    // finished() is not emitted. The handlers are dropped while ui_ is still set, because
    // afterSend() uses it unchecked.
    if (ui == nullptr && active_) {
        pool_.stop();
        handlers_.reset();
        attachments_.clear();
        active_ = false;
    }
    ui_ = ui;
}

void TestMessage::send(int selectedServer, bool isHtml, const SettingsState* poolSettings) {
    if (active_ || ui_ == nullptr) return;
    const EmptyMessage empty = findEmptyMessage(settings_.testMail.subject, settings_.testMail.body, isHtml);
    // Asked before active_ is set and the page is locked, so a No leaves nothing to undo.
    if (empty != EmptyMessage::No && !ui_->confirm(emptyMessageQuestion(empty))) return;
    active_ = true;
    ui_->lockNavigation(true);
    ui_->enableSendButton(false);
    ui_->setActivityText(QString());
    try {
        prepareSendingPool(pool_, poolSettings ? *poolSettings : settings_, false, isHtml, selectedServer);
    } catch (const AppError& error) {
        ui_->setActivityText(translate("Ошибка") + QStringLiteral(": ") + error.message());
        // The handlers are not hooked yet at this point, so done() is called directly rather than
        // through poolIdle().
        done();
        return;
    }
    handlers_ = std::make_unique<ScopedHandlers<SendingPool>>(
        pool_, SendingPool::Handlers{
                   [this](SmtpWorker& worker, const DeliveryEntry& entry) { beforeSend(worker, entry); },
                   [this](SmtpWorker& worker, const DeliveryEntry& entry) { afterSend(worker, entry); },
                   {},
                   // Out of the pool's trip to this thread, as the run's own end.
                   [this] { QTimer::singleShot(0, this, [this] { poolIdle(); }); }});
    pool_.addressList().clear();
    pool_.addressList().setCount(1);
    // A pool that does not start stays idle and never says so.
    if (pool_.start() != rcOk) QTimer::singleShot(0, this, [this] { poolIdle(); });
}

void TestMessage::poolIdle() {
    if (!active_) return;
    handlers_.reset();
    done();
}

void TestMessage::done() {
    attachments_.clear();
    ui_->lockNavigation(false);
    ui_->enableSendButton(true);
    // Cleared before the signal, so a slot on finished() can call send() again at once.
    active_ = false;
    emit finished();
}

void TestMessage::beforeSend(SmtpWorker& worker, const DeliveryEntry&) {
    SmtpSession& message = worker.session();
    const QString to = settings_.testMail.emailAddress;
    // For "Anna <...>" the bracket is at index 5 and "Anna " goes on as the name; without a
    // bracket the whole text serves as the name.
    const int angle = to.indexOf(QLatin1Char('<'));
    const QString name = encodeHeaderWord(angle < 0 ? to : to.left(angle));
    message.recipients.assign(1, formatAddress(extractAddress(to), name).toStdString());
    message.subject = encodeHeaderText(settings_.testMail.subject).toStdString();
    message.body = bodyLines(settings_.testMail.body, message.charset);
    // The test message belongs to no contact: unsubscribe markers stay empty.
    addExtraHeaders(message, settings_, ColumnList(), RowValues(QHash<QString, QVariant>()));
    for (const QString& path : attachments_) message.attachments.addFile(path.toStdString());
}

void TestMessage::afterSend(SmtpWorker&, const DeliveryEntry& entry) {
    ui_->setActivityText(translate("Отправляется сообщение на") + QLatin1Char(' ') +
                        settings_.testMail.emailAddress.trimmed());
    // An entry neither sent nor finished keeps the "being sent" text set above.
    if (entry.sent) {
        ui_->setActivityText(translate("Сообщение отправлено успешно") + QLatin1Char('.'));
    } else if (entry.finished) {
        const QString text = resultCodeText(entry.result);
        ui_->setActivityText(text.isEmpty() ? translate("Сообщение не отправлено") + QLatin1Char('.')
                                           : translate("Сообщение не отправлено") + QStringLiteral(". ") +
                                                 translate("Ошибка") + QStringLiteral(": ") + text);
    }
}

}  // namespace tarnwick
