#include "ui_common/qt_main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

namespace tarnwick {

QtMainThreadDispatcher::QtMainThreadDispatcher() : context_(std::make_unique<QObject>()) {}

QtMainThreadDispatcher::~QtMainThreadDispatcher() = default;

bool QtMainThreadDispatcher::IsMainThread() const { return QThread::currentThread() == context_->thread(); }

void QtMainThreadDispatcher::RunAndWait(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    // An exception thrown by `call` reaches the application's error report
    // like that of any other handler; the worker is released either way.
    QMetaObject::invokeMethod(context_.get(), call, Qt::BlockingQueuedConnection);
}

void QtMainThreadDispatcher::ProcessPending() {
    if (IsMainThread()) QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
}

}  // namespace tarnwick
