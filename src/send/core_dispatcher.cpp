/*
 * Carries calls from worker threads to the thread that created the dispatcher, through an object
 * living there.
 */
#include "send/core_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

namespace tarnwick {

CoreThreadDispatcher::CoreThreadDispatcher() : context_(std::make_unique<QObject>()) {}

CoreThreadDispatcher::~CoreThreadDispatcher() = default;

bool CoreThreadDispatcher::isMainThread() const { return QThread::currentThread() == context_->thread(); }

void CoreThreadDispatcher::runAndWait(const std::function<void()>& call) {
    if (isMainThread()) {
        // Called directly, because a blocking queued call to one's own thread would deadlock.
        call();
        return;
    }
    QMetaObject::invokeMethod(context_.get(), call, Qt::BlockingQueuedConnection);
}

void CoreThreadDispatcher::processPending() {
    // Delivers only the calls queued to context_, leaving other posted events waiting.
    if (isMainThread()) QCoreApplication::sendPostedEvents(context_.get(), QEvent::MetaCall);
}

}  // namespace tarnwick
