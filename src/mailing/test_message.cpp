#include "mailing/test_message.h"

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "mailing/mailing_steps.h"
#include "settings/settings_state.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {

TestMessage::TestMessage(SendingPool& pool, const SettingsState& settings, TestMessageUi& ui, QObject* parent)
    : QObject(parent), pool_(pool), settings_(settings), ui_(ui) {
    connect(&timer_, &QTimer::timeout, this, &TestMessage::poll);
}

TestMessage::~TestMessage() {
    if (active_) {
        pool_.stop();
        pool_.onBeforeSend = nullptr;
        pool_.onAfterSend = nullptr;
    }
}

void TestMessage::send(int selectedServer, bool isHtml, const SettingsState* poolSettings) {
    if (active_) return;
    const EmptyMessage empty = findEmptyMessage(settings_.testMail.subject, settings_.testMail.body, isHtml);
    if (empty != EmptyMessage::No && !ui_.confirm(emptyMessageQuestion(empty))) return;
    active_ = true;
    ui_.lockNavigation(true);
    ui_.enableSendButton(false);
    ui_.setActivityText(QString());
    try {
        prepareSendingPool(pool_, poolSettings ? *poolSettings : settings_, false, isHtml, selectedServer);
    } catch (const AppError& error) {
        ui_.setActivityText(translate("Ошибка") + QStringLiteral(": ") + error.message());
        done();
        return;
    }
    pool_.onBeforeSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) { beforeSend(worker, entry); };
    pool_.onAfterSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) { afterSend(worker, entry); };
    pool_.addressList().clear();
    pool_.addressList().setCount(1);
    pool_.start();
    timer_.start(50);
}

void TestMessage::poll() {
    if (pool_.state() != SendingPool::Idle) return;
    timer_.stop();
    pool_.onBeforeSend = nullptr;
    pool_.onAfterSend = nullptr;
    done();
}

void TestMessage::done() {
    ui_.lockNavigation(false);
    ui_.enableSendButton(true);
    active_ = false;
    emit finished();
}

void TestMessage::beforeSend(SmtpWorker& worker, const DeliveryEntry&) {
    SmtpSession& message = worker.Message();
    const QString to = settings_.testMail.emailAddress;
    const int angle = to.indexOf(QLatin1Char('<'));
    const QString name = encodeHeaderWord(angle < 0 ? to : to.left(angle));
    message.recipients.assign(1, formatAddress(extractAddress(to), name).toStdString());
    message.subject = encodeHeaderWord(settings_.testMail.subject).toStdString();
    message.body = bodyLines(settings_.testMail.body, message.charset);
    // The test message belongs to no contact: unsubscribe markers stay empty.
    addExtraHeaders(message, settings_, ColumnList(), RowValues(QHash<QString, QVariant>()));
}

void TestMessage::afterSend(SmtpWorker&, const DeliveryEntry& entry) {
    ui_.setActivityText(translate("Отправляется сообщение на") + QLatin1Char(' ') +
                        settings_.testMail.emailAddress.trimmed());
    if (entry.sent) {
        ui_.setActivityText(translate("Сообщение отправлено успешно") + QLatin1Char('.'));
    } else if (entry.tries >= pool_.addressList().maxTries()) {
        const QString text = QString::fromStdString(resultText(entry.result)).trimmed();
        ui_.setActivityText(text.isEmpty() ? translate("Сообщение не отправлено") + QLatin1Char('.')
                                           : translate("Сообщение не отправлено") + QStringLiteral(". ") +
                                                 translate("Ошибка") + QStringLiteral(": ") + text);
    }
}

}  // namespace tarnwick
