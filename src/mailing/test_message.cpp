#include "mailing/test_message.h"

#include "base/errors.h"
#include "base/mail_header.h"
#include "base/translation.h"
#include "mailing/mailing_steps.h"
#include "mailing/message_state.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {

TestMessage::TestMessage(SendingPool& pool, const SettingsState& settings, TestMessageUi& ui, QObject* parent)
    : QObject(parent), pool_(pool), settings_(settings), ui_(ui) {
    connect(&timer_, &QTimer::timeout, this, &TestMessage::poll);
}

TestMessage::~TestMessage() {
    if (active_) {
        pool_.Stop();
        pool_.OnBeforeSend = nullptr;
        pool_.OnAfterSend = nullptr;
    }
}

void TestMessage::send(int selectedServer, bool isHtml) {
    if (active_) return;
    active_ = true;
    ui_.lockNavigation(true);
    ui_.enableSendButton(false);
    ui_.setActivityText(QString());
    try {
        PrepareSendingPool(pool_, settings_, false, isHtml, selectedServer);
    } catch (const AppError& error) {
        ui_.setActivityText(Translate("Ошибка") + QStringLiteral(": ") + error.message());
        done();
        return;
    }
    pool_.OnBeforeSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) { beforeSend(worker, entry); };
    pool_.OnAfterSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) { afterSend(worker, entry); };
    pool_.AddressList().Clear();
    pool_.AddressList().SetCount(1);
    pool_.Start();
    timer_.start(50);
}

void TestMessage::poll() {
    if (pool_.State() != SendingPool::Idle) return;
    timer_.stop();
    pool_.OnBeforeSend = nullptr;
    pool_.OnAfterSend = nullptr;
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
    const QString name = EncodeHeaderWord(angle < 0 ? to : to.left(angle));
    message.Recipients.assign(1, FormatAddress(ExtractAddress(to), name).toStdString());
    message.Subject = EncodeHeaderWord(settings_.testMail.subject).toStdString();
    message.Body = BodyLines(settings_.testMail.body);
    // The test message belongs to no contact: unsubscribe markers stay empty.
    AddExtraHeaders(message, settings_, ColumnList(), RowValues(QHash<QString, QVariant>()));
}

void TestMessage::afterSend(SmtpWorker&, const DeliveryEntry& entry) {
    ui_.setActivityText(Translate("Отправляется сообщение на") + QLatin1Char(' ') +
                        settings_.testMail.emailAddress.trimmed());
    if (entry.Sent) {
        ui_.setActivityText(Translate("Сообщение отправлено успешно") + QLatin1Char('.'));
    } else if (entry.Tries >= pool_.AddressList().MaxTries()) {
        const QString text = QString::fromStdString(ResultText(entry.Result)).trimmed();
        ui_.setActivityText(text.isEmpty() ? Translate("Сообщение не отправлено") + QLatin1Char('.')
                                           : Translate("Сообщение не отправлено") + QStringLiteral(". ") +
                                                 Translate("Ошибка") + QStringLiteral(": ") + text);
    }
}

}  // namespace tarnwick
