#include "mailing/qt_main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

namespace tarnwick {

QtMainThreadDispatcher::QtMainThreadDispatcher() : context_(std::make_unique<QObject>()) {}

QtMainThreadDispatcher::~QtMainThreadDispatcher() = default;

bool QtMainThreadDispatcher::isMainThread() const { return QThread::currentThread() == context_->thread(); }

void QtMainThreadDispatcher::runAndWait(const std::function<void()>& call) {
    if (isMainThread()) {
        call();
        return;
    }
    // An exception thrown by `call` reaches the application's error report
    // like that of any other handler; the worker is released either way.
    QMetaObject::invokeMethod(context_.get(), call, Qt::BlockingQueuedConnection);
}

void QtMainThreadDispatcher::processPending() {
    if (isMainThread()) QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
}

}  // namespace tarnwick
