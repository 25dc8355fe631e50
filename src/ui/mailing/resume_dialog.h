// The one box before a resume: go on with the stopped mailing, mail every
// contact anew, or cancel; with a choice for each contact whose message may
// already have arrived, and, when the message changed since the stop, which
// message goes out.
#pragma once
#include <QDialog>
#include <functional>

#include "mailing/mailing_run.h"

class QListWidget;
class QPushButton;
class QRadioButton;

namespace tarnwick {

class ResumeDialog : public QDialog {
    Q_OBJECT
public:
    explicit ResumeDialog(const ResumeQuestion& question, QWidget* parent = nullptr);
    ResumeAnswer answer() const { return answer_; }

private:
    void finish(ResumeAnswer::Action action);
    void checkAll(bool checked);

    ResumeQuestion question_;
    ResumeAnswer answer_;
    QListWidget* lstInDoubt = nullptr;
    QRadioButton* rbRunMessage = nullptr;
    QRadioButton* rbComposedMessage = nullptr;
};

// Shows the box (or asks the test hook) and returns the answer.
ResumeAnswer askResumeInDialog(QWidget* parent, const ResumeQuestion& question);

// Test hook: while set, it answers instead of the box.
using ResumeDialogHook = std::function<ResumeAnswer(const ResumeQuestion& question)>;
ResumeDialogHook setResumeDialogHook(ResumeDialogHook hook);  // returns the previous one

}  // namespace tarnwick
