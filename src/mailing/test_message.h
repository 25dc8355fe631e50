// The test message of the Settings step: one message through the selected
// server, never by direct delivery, with the texts of the test box.
#pragma once
#include <QObject>
#include <QStringList>
#include <memory>

namespace tarnwick {

class SendingPool;
class SmtpWorker;
struct DeliveryEntry;
struct SettingsState;
template <class Engine>
class ScopedHandlers;

class TestMessageUi {
public:
    virtual ~TestMessageUi() = default;
    virtual void setActivityText(const QString& text) = 0;  // status panel 2
    virtual void lockNavigation(bool locked) = 0;
    virtual void enableSendButton(bool enabled) = 0;
    // A question with Yes and No; true: Yes.
    virtual bool confirm(const QString& question) = 0;
};

class TestMessage : public QObject {
    Q_OBJECT
public:
    TestMessage(SendingPool& pool, const SettingsState& settings, QObject* parent = nullptr);
    ~TestMessage() override;
    // The page that answers the run's questions and shows its state; without
    // one, send() does nothing. A message in flight when its page goes
    // (null) is stopped.
    void setUi(TestMessageUi* ui);
    // Sends settings.testMail through the server at `selectedServer` (-1:
    // none). `isHtml`: the body goes out as HTML (the editor is not in plain
    // text mode). `poolSettings`: the settings the pool is prepared from
    // when they differ from the test box's (a password given for this message).
    void send(int selectedServer, bool isHtml, const SettingsState* poolSettings = nullptr);
    bool active() const { return active_; }
    // The files the next test message carries: the composed message's
    // attachments as one contact gets them (its own files found). Cleared
    // once that message has gone.
    void setAttachments(const QStringList& paths) { attachments_ = paths; }
    const QStringList& attachments() const { return attachments_; }

signals:
    void finished();

private:
    // The pool has gone idle: the message's run is over.
    void poolIdle();
    void done();
    void beforeSend(SmtpWorker& worker, const DeliveryEntry& entry);
    void afterSend(SmtpWorker& worker, const DeliveryEntry& entry);

    SendingPool& pool_;
    const SettingsState& settings_;
    TestMessageUi* ui_ = nullptr;
    std::unique_ptr<ScopedHandlers<SendingPool>> handlers_;
    bool active_ = false;
    QStringList attachments_;
};

}  // namespace tarnwick
