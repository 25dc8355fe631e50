// Long work off the UI thread: the work runs on a thread of its own (with
// its own database connection, if it needs one) while a modal progress
// window keeps the window painted and offers "Отмена" where the caller
// allows it.
#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

class QWidget;

namespace tarnwick {

// What the work sees: where it is, and whether the operator cancelled.
class WorkProgress {
public:
    void set(qint64 done, qint64 total) {
        done_.store(done);
        total_.store(total);
    }
    bool cancelled() const { return cancelled_.load(); }
    // set() and then !cancelled(): the shape of the data layer's progress callbacks.
    bool report(qint64 done, qint64 total) {
        set(done, total);
        return !cancelled();
    }

    qint64 done() const { return done_.load(); }
    qint64 total() const { return total_.load(); }
    void cancel() { cancelled_.store(true); }

private:
    std::atomic<qint64> done_{0};
    std::atomic<qint64> total_{0};
    std::atomic<bool> cancelled_{false};
};

// Runs `work` on another thread and shows the progress window (objectName
// "frmProgress", bar "pbProgress", button "btnCancel" when `cancellable`)
// until it ends. An exception thrown by `work` is thrown again here, on the
// UI thread. The window is modal, so nothing else touches the database meanwhile.
void runInBackground(QWidget* parent, const QString& caption, const QString& label, bool cancellable,
                     const std::function<void(WorkProgress&)>& work);

}  // namespace tarnwick
