// The Qt "run on the main thread and wait": calls from workers run on the
// application's thread, and a synchronised pool destroyed on that thread
// while its workers wait for it does not deadlock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "fakes/fake_smtp_sink.h"
#include "fakes/qt_app.h"
#include "mailing/qt_main_thread.h"
#include "transport/smtp_pool.h"

namespace tarnwick {
namespace {

TEST(QtMainThread, WorkerCallsRunOnTheApplicationThreadAndWait) {
    TQtMainThread mainThread;
    EXPECT_TRUE(mainThread.IsMainThread());
    QThread* ranOn = nullptr;
    bool workerSawMain = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        workerSawMain = mainThread.IsMainThread();
        mainThread.RunAndWait([&] { ranOn = QThread::currentThread(); });
        done = true;  // only after the call has run
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(QtMainThread, DestroyingARunningSynchronisedPoolReturns) {
    testsupport::FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    TQtMainThread mainThread;
    int reports = 0;
    {
        TSMTPServer pool(&mainThread);
        pool.SynchronizeEvents = true;
        pool.Sender = "sender@example.com";
        pool.OnBeforeSend = [](TSMTPMessageAsync& w, const TSMTPAddressEntry& e) {
            w.Message().Recipients = {"user" + std::to_string(e.Index) + "@example.com"};
        };
        pool.OnAfterSend = [&](TSMTPMessageAsync&, const TSMTPAddressEntry& e) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            EXPECT_EQ(e.Result, 16);
            ++reports;
        };
        TSMTPServerRecord r;
        r.Address = "127.0.0.1";
        r.Port = sink.port();
        r.Threads = 3;
        pool.ServerList().Add(r);
        pool.AddressList().SetCount(6);
        ASSERT_EQ(pool.Start(), 0);
        while (sink.stalled() < 3) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }  // destroyed here, on the application's thread
    EXPECT_EQ(reports, 3);
}

}  // namespace
}  // namespace tarnwick
