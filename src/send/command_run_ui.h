// The mailing run's questions answered from the command line's options
// instead of boxes: the command's face of the same run as the window's.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

#include "mailing/mailing_run.h"

namespace tarnwick {

// What the command does with a group's earlier run.
enum class ResumeMode {
    Auto,     // resume an interrupted run, else mail every contact anew
    Resume,   // resume only; nothing to resume is a refusal
    Restart,  // mail every contact anew, whatever was pending
};

class CommandRunUi : public MailingRunUi {
public:
    CommandRunUi(ResumeMode mode, std::FILE* err) : mode_(mode), err_(err) {}

    // Why the run did not start (the refusal it met); empty when it did.
    QString refusal() const { return refusal_; }
    // The last status line the run wrote (its reason when it ended before sending).
    QString lastStatusLine() const { return lastLine_; }
    // The desktop's credential store did not answer: a missing server
    // password is then told as the store's absence.
    void setCredentialStoreUnreachable(bool unreachable) { storeUnreachable_ = unreachable; }

    void clearStatusList() override {}
    void appendStatusLine(const QString& line) override { lastLine_ = line; }
    void setActivityText(const QString&) override {}
    void setProgressMaximum(qint64) override {}
    void advanceProgress() override {}
    void fillProgress() override {}
    void showRunning(bool) override {}
    void lockNavigation(bool) override {}
    void setBusy(bool) override {}
    // Resumed unless told to restart; the messages in doubt are counted as
    // sent, as the window's default answer (a duplicate is worse than a rare
    // miss), and the stopped run's message is sent.
    ResumeAnswer askResume(const ResumeQuestion&) override {
        ResumeAnswer answer;
        answer.action = mode_ == ResumeMode::Restart ? ResumeAnswer::Action::StartAnew : ResumeAnswer::Action::Resume;
        return answer;
    }
    // Only the empty-message question comes here: nobody is there to say yes.
    bool confirm(const QString& question) override;
    void showLockError() override;
    void showRunError(const QString& text) override { refusal_ = text; }
    void refreshGrid() override {}
    ServerPasswordAnswer askServerPassword(const ServerSettings& server) override;
    bool askMailFinishedGroupAgain(const LastMailing&) override { return mode_ != ResumeMode::Resume; }
    void showServerRefusal(const QString& server, const QString& reply, bool runStopped) override;
    // The command never writes the settings file.
    void saveStateNow() override {}
    // Said once per wait on stderr, with the time the run goes on (the
    // status line the run wrote for it).
    void showQuotaWait(const QDateTime& until) override;
    // Called with every quota wait too (the progress line shows it).
    std::function<void(const QDateTime& until)> onQuotaWait;
    // The same for a wait for the send window.
    void showSendWindowWait(const QDateTime& until) override;
    std::function<void(const QDateTime& until)> onSendWindowWait;

private:
    ResumeMode mode_;
    std::FILE* err_;
    QString refusal_;
    QString lastLine_;
    bool storeUnreachable_ = false;
    bool waiting_ = false;  // a quota wait was said and has not ended
    // Says a wait once on stderr (both kinds).
    void sayWait(const QDateTime& until);
};

}  // namespace tarnwick
