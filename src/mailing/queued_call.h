// A worker thread's hand-over to the object that started it: the call runs
// queued on that object's thread, and not at all once the object is gone.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <utility>

namespace tarnwick {

template <typename Owner, typename Call>
void postToOwner(const QPointer<Owner>& owner, Call&& call) {
    if (!owner) return;
    QMetaObject::invokeMethod(
        owner.data(),
        [owner, call = std::forward<Call>(call)]() mutable {
            if (owner) call(*owner);
        },
        Qt::QueuedConnection);
}

}  // namespace tarnwick
