/*
 * Runs the caller's function on a second thread while a nested event loop on the calling thread
 * keeps a modal window alive. The worker reports through atomics, and a timer on the calling
 * thread reads them, moves the bar and quits the loop, so the worker itself touches no widget
 * here. Cancelling only sets a flag that the work has to check; the call returns after the work
 * has ended.
 */
#include "ui/common/background_work.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <thread>

#include "base/translation.h"

namespace tarnwick {

namespace {

constexpr int kPollMs = 30;

// Esc and the close button cancel where cancelling is allowed; the window
// itself stays until the work has ended.
class ProgressWindow : public QDialog {
public:
    using QDialog::QDialog;
    std::function<void()> onReject;
    // Does not call QDialog::reject(), which would hide the window while the work still runs.
    // Without onReject the request is simply dropped.
    void reject() override {
        if (onReject) onReject();
    }
};

}  // namespace

void runInBackground(QWidget* parent, const QString& caption, const QString& label, bool cancellable,
                     const std::function<void(WorkProgress&)>& work) {
    WorkProgress progress;
    // Needs no lock: the worker writes it before it ends, and it is read only after join().
    std::exception_ptr failure;
    std::atomic<bool> finished{false};

    ProgressWindow window(parent);
    window.setObjectName(QStringLiteral("frmProgress"));
    window.setWindowTitle(caption);
    window.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QLabel(label, &window);
    text->setObjectName(QStringLiteral("lblProgress"));
    auto* bar = new QProgressBar(&window);
    bar->setObjectName(QStringLiteral("pbProgress"));
    bar->setAccessibleName(label);
    bar->setMinimumWidth(320);
    // An empty range shows a busy indicator until the work reports a total above zero.
    bar->setRange(0, 0);
    text->setBuddy(bar);
    layout->addWidget(text);
    layout->addWidget(bar);
    if (cancellable) {
        auto* buttons = new QHBoxLayout;
        auto* cancel = new QPushButton(translate(QStringLiteral("Отмена")), &window);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        buttons->addStretch();
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        window.onReject = [&progress, cancel] {
            progress.cancel();
            cancel->setEnabled(false);
        };
        QObject::connect(cancel, &QPushButton::clicked, &window, [&window] { window.onReject(); });
    }

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        const qint64 total = progress.total();
        if (total > 0) {
            // The bar counts in thousandths so that any total fits an int.
            bar->setRange(0, 1000);
            // 3 done of 8 gives 3 * 1000 / 8 = 375.
            bar->setValue(static_cast<int>(progress.done() * 1000 / total));
        }
        // Polling the flag also catches work that ended before the loop started: the first tick
        // sees it.
        if (finished.load()) {
            loop.quit();
            return;
        }
    });

    std::thread worker([&] {
        try {
            work(progress);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over to the caller.
            failure = std::current_exception();
        }
        finished.store(true);
    });
    poll.start();
    window.show();
    if (parent != nullptr) QApplication::setOverrideCursor(Qt::BusyCursor);
    loop.exec();
    // The worker uses this function's locals by reference, so it must be over before they go or
    // the exception is rethrown.
    worker.join();
    if (parent != nullptr) QApplication::restoreOverrideCursor();
    poll.stop();
    window.hide();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tarnwick
