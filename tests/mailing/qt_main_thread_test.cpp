// The Qt "run on the main thread and wait": calls from workers run on the
// application's thread, and a synchronised pool destroyed on that thread
// while its workers wait for it does not deadlock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "support/fake_smtp_sink.h"
#include "support/qt_app.h"
#include "mailing/qt_main_thread.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

TEST(QtMainThread, WorkerCallsRunOnTheApplicationThreadAndWait) {
    QtMainThreadDispatcher mainThread;
    EXPECT_TRUE(mainThread.isMainThread());
    QThread* ranOn = nullptr;
    bool workerSawMain = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        workerSawMain = mainThread.isMainThread();
        mainThread.runAndWait([&] { ranOn = QThread::currentThread(); });
        done = true;  // only after the call has run
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(QtMainThread, DestroyingARunningSynchronisedPoolReturns) {
    testsupport::FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    QtMainThreadDispatcher mainThread;
    int reports = 0;
    {
        SendingPool pool(&mainThread);
        pool.synchronizeEvents = true;
        pool.sender = "sender@example.com";
        pool.onBeforeSend = [](SmtpWorker& w, const DeliveryEntry& e) {
            w.session().recipients = {"user" + std::to_string(e.index) + "@example.com"};
        };
        pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& e) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            EXPECT_EQ(e.result, 16);
            ++reports;
        };
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = sink.port();
        r.threads = 3;
        pool.serverList().add(r);
        pool.addressList().setCount(6);
        ASSERT_EQ(pool.start(), 0);
        while (sink.stalled() < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }  // destroyed here, on the application's thread
    EXPECT_EQ(reports, 3);
}

}  // namespace
}  // namespace tarnwick
