// The sending pool against a loopback SMTP sink: start codes, retries and
// their order, the failure limit, stopping with attempts in flight, a large
// run over many workers, destruction while events are synchronised, servers
// that fail mid-conversation, a server record's settings reaching the
// session, an after-send handler that throws, several entries per
// connection, and direct delivery asking DNS once per domain.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/dkim_verify.h"
#include "support/fake_dns_server.h"
#include "support/fake_smtp_sink.h"
#include "support/faulty_smtp_server.h"
#include "support/pump.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/result_codes.h"
#include "transport/sending_pool.h"

namespace tarnwick {
namespace {

using testsupport::FakeDnsServer;
using testsupport::FakeSmtpSink;

std::string addressOf(int32_t index) { return "user" + std::to_string(index) + "@example.com"; }

int32_t indexOf(const std::string& address) {
    return std::stoi(address.substr(4, address.find('@') - 4));
}

struct Outcome {
    int32_t index;
    uint32_t tries;
    bool sent;
    int32_t result;
    bool direct;
};

// A pool with synchronised events, served by a toolkit-free main thread.
class PoolTest : public testing::Test {
protected:
    PoolTest() {
        pool.synchronizeEvents = true;
        pool.sender = "Sender <sender@example.com>";
        pool.subject = "Hello";
        pool.bodyText = "line one\r\nline two";
        pool.onBeforeSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) {
            worker.session().recipients = {addressOf(entry.index)};
            if (beforeSend) beforeSend(worker, entry);
        };
        pool.onAfterSend = [this](SmtpWorker& worker, const DeliveryEntry& entry) {
            std::lock_guard<std::mutex> guard(outcomesMutex);  // unsynchronised runs
            outcomes.push_back({entry.index, entry.tries, entry.sent, entry.result, worker.direct()});
        };
    }

    void addRelay(const FakeSmtpSink& sink, int threads) {
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = sink.port();
        r.threads = threads;
        pool.serverList().add(r);
    }

    // Serves the workers until the pool is Idle (or `until` holds, when given).
    bool pump(const std::function<bool()>& until = {}) {
        return testsupport::pumpUntil(mainThread, until ? until : [this] { return pool.state() == SendingPool::Idle; });
    }

    std::vector<int32_t> indices() const {
        std::vector<int32_t> v;
        for (const Outcome& o : outcomes) v.push_back(o.index);
        return v;
    }

    QueuedDispatcher mainThread;
    SendingPool pool{&mainThread};
    std::mutex outcomesMutex;
    std::vector<Outcome> outcomes;
    SendingPool::SendEvent beforeSend;
};

struct StartCase {
    const char* name;
    int entries;
    int records;
    int expected;
};

class PoolStartCodes : public PoolTest, public testing::WithParamInterface<StartCase> {};

TEST_P(PoolStartCodes, RefusesWithoutEntriesOrServers) {
    const StartCase& c = GetParam();
    pool.addressList().setCount(c.entries);
    FakeSmtpSink sink;
    if (c.records > 0) addRelay(sink, 1);
    EXPECT_EQ(pool.start(), c.expected);
    if (c.expected != rcOk) {
        EXPECT_EQ(pool.state(), SendingPool::Idle);
    }
    ASSERT_TRUE(pump());
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolStartCodes,
                         testing::Values(StartCase{"Ready", 1, 1, rcOk},
                                         StartCase{"NoEntries", 0, 1, rcNoAddresses},
                                         StartCase{"NoServers", 1, 0, rcNoServers},
                                         StartCase{"NeitherGivesNoServers", 0, 0, rcNoServers}),
                         [](const testing::TestParamInfo<StartCase>& i) { return i.param.name; });

// Events on the pool's own thread: the main thread is never asked (its
// queue is never served here), every event and the idle report run on one
// thread that is neither it nor a worker, one at a time, and an event's
// hand-out still follows its outcome (the next entry comes after it).
TEST_F(PoolTest, EventsOnThePoolsOwnThreadRunOneAtATimeWithoutTheMainThread) {
    FakeSmtpSink sink;
    addRelay(sink, 4);
    pool.eventsOnOwnThread = true;
    std::mutex seen;
    std::set<std::thread::id> threads;  // under seen
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    const auto enter = [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::lock_guard<std::mutex> guard(seen);
        threads.insert(std::this_thread::get_id());
    };
    beforeSend = [&](SmtpWorker&, const DeliveryEntry&) {
        enter();
        inside.fetch_sub(1);
    };
    const auto recordOutcome = pool.onAfterSend;
    pool.onAfterSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        enter();
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // widens any overlap
        recordOutcome(worker, entry);
        inside.fetch_sub(1);
    };
    std::mutex idleMutex;
    std::condition_variable idleSaid;
    bool idle = false;
    std::thread::id idleThread;
    pool.setIdleHandler([&] {
        std::lock_guard<std::mutex> guard(idleMutex);
        idle = true;
        idleThread = std::this_thread::get_id();
        idleSaid.notify_all();
    });
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(60);
    ASSERT_EQ(pool.start(), rcOk);
    {
        std::unique_lock<std::mutex> lock(idleMutex);
        ASSERT_TRUE(idleSaid.wait_for(lock, std::chrono::seconds(30), [&] { return idle; }));
    }
    EXPECT_EQ(outcomes.size(), 60u);
    EXPECT_EQ(sink.messages(), 60);
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_EQ(idleThread, *threads.begin());
    EXPECT_EQ(mainThread.waitAndProcess(std::chrono::milliseconds(0)), 0);  // nothing was queued for it

    // The next run without the option is the main thread's again.
    pool.setIdleHandler({});
    pool.eventsOnOwnThread = false;
    outcomes.clear();
    pool.addressList().clear();
    pool.addressList().setCount(3);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(outcomes.size(), 3u);
}

// On the pool's own thread the events that wait together run as one batch,
// and the owner's batch end decides, before any of their workers goes on,
// whether what they wrote is kept: a mark made before the final "." that is
// not kept lets no "." go out, and an outcome that is not kept stops its
// worker. A batch that is kept lets every message through.
TEST_F(PoolTest, AnEventBatchThatIsNotKeptLetsNoFinalDotOutAndStopsItsWorkers) {
    const SendingPool::SendEvent fill = pool.onBeforeSend, record = pool.onAfterSend;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        FakeSmtpSink sink;
        pool.serverList().clear();
        addRelay(sink, 3);
        pool.eventsOnOwnThread = true;
        std::mutex marks;
        std::set<int32_t> pending, committed;  // under marks
        std::atomic<int> batches{0};
        std::mutex idleMutex;
        std::condition_variable idleSaid;
        bool idle = false;
        SendingPool::Handlers handlers;
        handlers.beforeSend = fill;
        handlers.afterSend = record;
        handlers.beforeEndOfData = [&](SmtpWorker&, const DeliveryEntry& entry) {
            std::lock_guard<std::mutex> guard(marks);
            pending.insert(entry.index);
        };
        handlers.batchEnd = [&] {
            ++batches;
            std::lock_guard<std::mutex> guard(marks);
            if (keep) committed.insert(pending.begin(), pending.end());
            const bool markedHere = !pending.empty();
            pending.clear();
            return keep || !markedHere;
        };
        handlers.idle = [&] {
            std::lock_guard<std::mutex> guard(idleMutex);
            idle = true;
            idleSaid.notify_all();
        };
        pool.installHandlers(std::move(handlers));
        outcomes.clear();
        pool.addressList().clear();
        pool.addressList().setMaxTries(1);
        pool.addressList().setCount(30);
        ASSERT_EQ(pool.start(), rcOk);
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            ASSERT_TRUE(idleSaid.wait_for(lock, std::chrono::seconds(30), [&] { return idle; }));
        }
        pool.installHandlers({});
        EXPECT_GT(batches.load(), 0);
        if (keep) {
            EXPECT_EQ(sink.messages(), 30);
            EXPECT_EQ(committed.size(), 30u);
            EXPECT_EQ(outcomes.size(), 30u);
        } else {
            // Each worker's first mark was not kept: its message was never
            // ended, and the worker stopped with it.
            EXPECT_EQ(sink.messages(), 0);
            EXPECT_TRUE(committed.empty());
            ASSERT_EQ(outcomes.size(), 3u);
            for (const Outcome& o : outcomes) {
                EXPECT_FALSE(o.sent);
                EXPECT_EQ(o.result, rcAborted);
            }
        }
        pool.eventsOnOwnThread = false;
    }
}

TEST_F(PoolTest, StartWhileRunningReturnsBusyAndChangesNothing) {
    FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    addRelay(sink, 2);
    pool.addressList().setCount(5);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return sink.stalled() == 2; }));
    EXPECT_EQ(pool.start(), rcBusy);
    EXPECT_EQ(pool.activeWorkers(), 2);
    DeliveryEntry e;
    ASSERT_TRUE(pool.addressList().get(0, e));
    EXPECT_TRUE(e.busy);  // not reset by the refused start
    pool.stop();
    ASSERT_TRUE(pump());
}

// A list that was not cleared keeps its outcomes: a second start serves only
// the entries still open (here the two whose attempts a stop cut short, and
// the one never started) and ends; a start on a list that is all finished
// sends nothing and ends too.
TEST_F(PoolTest, SecondStartWithoutClearingServesOnlyOpenEntriesAndEnds) {
    std::atomic<bool> stall{true};
    FakeSmtpSink sink([&](const std::string& address) {
        return stall.load() && address != addressOf(0) ? std::string() : std::string("250 OK");
    });
    addRelay(sink, 2);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(4);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return sink.stalled() == 2 && !outcomes.empty(); }));
    pool.stop();
    ASSERT_TRUE(pump());
    ASSERT_EQ(pool.addressList().sentCount(), 1);
    ASSERT_EQ(pool.addressList().failedCount(), 0);

    stall = false;
    outcomes.clear();
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    std::vector<int32_t> served = indices();
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<int32_t>{1, 2, 3}));
    for (const Outcome& o : outcomes) EXPECT_TRUE(o.sent) << o.index;
    EXPECT_EQ(pool.addressList().sentCount(), 4);
    EXPECT_EQ(pool.addressList().finishedCount(), pool.addressList().count());

    outcomes.clear();
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(sink.messageData().size(), 4u);
    EXPECT_EQ(pool.addressList().sentCount(), 4);
}

TEST_F(PoolTest, RecordsWithoutThreadsStartNothingAndReturnToIdle) {
    FakeSmtpSink sink;
    addRelay(sink, 0);
    pool.addressList().setCount(3);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(sink.connections(), 0);
}

// The end of a run reaches its owner as one call on the main thread once the
// pool is Idle, after every outcome; the handlers a scope installed go with
// it, and the next run ends in silence.
TEST_F(PoolTest, IdleHandlerRunsOnceOnTheMainThreadAfterTheLastOutcome) {
    FakeSmtpSink sink;
    addRelay(sink, 2);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(4);
    int idle = 0;
    size_t outcomesAtIdle = 0;
    {
        ScopedHandlers<SendingPool> handlers(pool, {pool.onBeforeSend, pool.onAfterSend, {}, [&] {
                                                        EXPECT_TRUE(mainThread.isMainThread());
                                                        EXPECT_EQ(pool.state(), SendingPool::Idle);
                                                        outcomesAtIdle = outcomes.size();
                                                        ++idle;
                                                    }});
        ASSERT_EQ(pool.start(), rcOk);
        ASSERT_TRUE(pump([&] { return idle > 0; }));
        EXPECT_EQ(outcomesAtIdle, 4u);
    }
    EXPECT_FALSE(pool.onBeforeSend);
    EXPECT_FALSE(pool.onAfterSend);
    pool.addressList().clear();
    pool.addressList().setCount(2);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(idle, 1);
    EXPECT_EQ(outcomes.size(), 4u);
}

TEST_F(PoolTest, RefusingServerGetsEveryEntryTwiceInIndexOrder) {
    FakeSmtpSink sink([](const std::string&) { return std::string("554 refused"); });
    addRelay(sink, 1);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(3);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(indices(), (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_FALSE(outcomes[i].sent);
        EXPECT_EQ(outcomes[i].result, rcRecipientError);
        EXPECT_EQ(outcomes[i].tries, i % 2 + 1);
    }
    EXPECT_EQ(pool.addressList().failedCount(), 3);
    EXPECT_EQ(pool.addressList().sentCount(), 0);
    std::vector<int32_t> seen;
    for (const std::string& a : sink.recipients()) seen.push_back(indexOf(a));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
}

// A handler that throws PreparationFailure ends its entry at once with the
// failure's own code and text, on a new session or a kept one; such failures
// say nothing of the server, so two in a row do not reach its failure limit.
TEST_F(PoolTest, PreparationFailureEndsItsEntryWithItsOwnCode) {
    for (const int perConnection : {1, 5}) {
        SCOPED_TRACE(perConnection);
        outcomes.clear();
        FakeSmtpSink sink;
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = sink.port();
        r.threads = 1;
        r.messagesPerConnection = perConnection;
        pool.serverList().clear();
        pool.serverList().add(r);
        pool.serverList().failureLimit = 2;
        pool.addressList().clear();
        pool.addressList().setMaxTries(2);
        pool.addressList().setCount(6);
        beforeSend = [](SmtpWorker&, const DeliveryEntry& entry) {
            if (entry.index == 1 || entry.index == 2)
                throw PreparationFailure(rcContactFileMissing, "no file for " + std::to_string(entry.index));
        };
        std::map<int32_t, std::string> errors;
        auto recordOutcome = pool.onAfterSend;
        pool.onAfterSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
            if (!entry.sent) errors[entry.index] = worker.preparationError();
            recordOutcome(worker, entry);
        };
        ASSERT_EQ(pool.start(), rcOk);
        ASSERT_TRUE(pump());
        std::map<int32_t, std::vector<int32_t>> results;
        for (const Outcome& o : outcomes) results[o.index].push_back(o.result);
        EXPECT_EQ(results[1], (std::vector<int32_t>{rcContactFileMissing}));
        EXPECT_EQ(results[2], (std::vector<int32_t>{rcContactFileMissing}));
        EXPECT_EQ(errors[1], "no file for 1");
        EXPECT_EQ(errors[2], "no file for 2");
        EXPECT_EQ(pool.addressList().sentCount(), 4);
        EXPECT_EQ(pool.addressList().failedCount(), 2);
        // Nothing of the two reached the server.
        for (const std::string& a : sink.recipients()) EXPECT_TRUE(indexOf(a) != 1 && indexOf(a) != 2) << a;
        pool.onAfterSend = recordOutcome;
    }
}

TEST_F(PoolTest, FailureLimitStopsTheWorkerAndLeavesEntriesOpen) {
    FakeSmtpSink sink([](const std::string&) { return std::string("451 try later"); });
    addRelay(sink, 1);
    pool.serverList().failureLimit = 3;
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(5);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(indices(), (std::vector<int32_t>{0, 0, 1}));
    EXPECT_EQ(pool.addressList().finishedCount(), 1);
}

TEST_F(PoolTest, WorkerStoppedInBeforeSendReportsAbortedAndOthersGoOn) {
    FakeSmtpSink sink;
    addRelay(sink, 2);
    pool.addressList().setCount(6);
    beforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        if (entry.index == 1 && entry.tries == 0) worker.terminate();
    };
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    std::map<int32_t, std::vector<int32_t>> results;
    for (const Outcome& o : outcomes) results[o.index].push_back(o.result);
    // The stopped attempt never reached the server; the remaining worker
    // retried the entry and sent everything.
    EXPECT_EQ(results[1], (std::vector<int32_t>{rcAborted, rcOk}));
    EXPECT_EQ(pool.addressList().sentCount(), 6);
    int reachedServer = 0;
    for (const std::string& a : sink.recipients()) reachedServer += indexOf(a) == 1;
    EXPECT_EQ(reachedServer, 1);
}

// A handler that fails (a text over the personalisation limit, a database
// error) leaves its entry unsent with one final outcome that says why; and
// every hand-out starts from the run's message, so nothing of one contact's
// message reaches the next.
TEST_F(PoolTest, FailedBeforeSendSendsNothingAndNoHandOutKeepsThePreviousMessage) {
    FakeSmtpSink sink;
    sink.keepMessages(true);
    addRelay(sink, 1);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(4);
    beforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        SmtpSession& m = worker.session();
        if (entry.index == 0 || entry.index == 2) {
            const std::string i = std::to_string(entry.index);
            m.subject = "Private " + i;
            m.body = {"private body " + i};
            m.bodyFormat = BodyFormat::Html;
            m.headers.push_back("X-Private: " + i);
            m.attachments.addData("private" + i + ".txt", "p", 1);
        }
        if (entry.index == 1) throw std::runtime_error("too large for this contact");
    };
    std::map<int32_t, std::vector<std::string>> errors;
    std::map<int32_t, bool> finished;
    pool.onAfterSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        outcomes.push_back({entry.index, entry.tries, entry.sent, entry.result, worker.direct()});
        errors[entry.index].push_back(worker.preparationError());
        finished[entry.index] = entry.finished;
    };
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());

    std::map<int32_t, std::vector<int32_t>> results;
    for (const Outcome& o : outcomes) results[o.index].push_back(o.result);
    EXPECT_EQ(results[1], (std::vector<int32_t>{rcNotPrepared}));  // one final outcome, no retry
    EXPECT_EQ(errors[1], (std::vector<std::string>{"too large for this contact"}));
    EXPECT_TRUE(finished[1]);
    EXPECT_EQ(pool.addressList().failedCount(), 1);
    EXPECT_EQ(pool.addressList().sentCount(), 3);

    const std::vector<std::string> recipients = sink.recipients();
    EXPECT_EQ(std::count(recipients.begin(), recipients.end(), addressOf(1)), 0);
    const std::vector<std::string> messages = sink.messageData();
    ASSERT_EQ(messages.size(), 3u);
    // In order over one worker: 0, 2, 3. The last one was filled with its
    // recipient only and carries the run's subject and body, nothing of 2's.
    const std::string& last = messages[2];
    EXPECT_NE(last.find("Subject: Hello\r\n"), std::string::npos) << last;
    EXPECT_NE(last.find("line one\r\nline two"), std::string::npos) << last;
    EXPECT_EQ(last.find("Private"), std::string::npos) << last;
    EXPECT_EQ(last.find("private"), std::string::npos) << last;
    EXPECT_EQ(last.find("text/html"), std::string::npos) << last;
    EXPECT_NE(messages[1].find("Subject: Private 2"), std::string::npos);
}

TEST_F(PoolTest, StopReportsEachInFlightEntryOnceAsAborted) {
    FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    addRelay(sink, 3);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(10);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump([&] { return sink.stalled() == 3; }));
    pool.stop();
    ASSERT_TRUE(pump());
    std::set<int32_t> indices;
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.result, rcAborted);
        EXPECT_EQ(o.tries, 1u);
        indices.insert(o.index);
    }
    EXPECT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(indices, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(pool.state(), SendingPool::Idle);
    EXPECT_EQ(pool.activeWorkers(), 0);
}

// A stop that lets the messages in flight arrive: the transactions waiting
// for the answer to their final "." end with the server's answer, a worker
// still before its transaction is cut short, and nothing new is handed out.
// A stop() meanwhile cuts the wait short.
TEST_F(PoolTest, FinishingInFlightLetsTheTransactionsUnderWayEndAndStartsNoOther) {
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort);
        outcomes.clear();
        FakeSmtpSink sink;
        sink.holdEndOfDataReplies();
        // Silent after the connect: its worker has no transaction under way.
        testsupport::FaultySmtpServer silent(testsupport::FaultySmtpServer::Step::Greeting,
                                             testsupport::FaultySmtpServer::Fault::Stall);
        addRelay(sink, 2);
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = silent.port();
        r.threads = 1;
        pool.serverList().add(r);
        int ended = 0;
        pool.onBeforeEndOfData = [&](SmtpWorker&, const DeliveryEntry&) { ++ended; };
        pool.addressList().setMaxTries(2);
        pool.addressList().setCount(10);
        ASSERT_EQ(pool.start(), rcOk);
        ASSERT_TRUE(pump([&] { return sink.heldReplies() == 2 && silent.connections() == 1; }));
        pool.finishInFlightThenStop();
        if (cutShort) pool.stop();
        else sink.releaseEndOfData();
        ASSERT_TRUE(pump());
        EXPECT_EQ(ended, 2);
        int sent = 0, aborted = 0;
        for (const Outcome& o : outcomes) {
            if (o.sent) ++sent;
            else if (o.result == rcAborted) ++aborted;
        }
        EXPECT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(sent, cutShort ? 0 : 2);
        EXPECT_EQ(aborted, cutShort ? 3 : 1);
        EXPECT_EQ(sink.messages(), 2);  // no entry was handed out after the stop
        pool.serverList().clear();
    }
}

// A server that fails every attempt at one point of the conversation: each
// attempt is reported once with the code of that point, and the entry is
// tried maxTries times, then recorded as failed. The body is far larger than
// the socket buffers, so the client is still writing when a server gives up
// mid-message.
struct ServerFaultCase {
    const char* name;
    std::string rcptReply;
    FakeSmtpSink::DataPlan dataPlan;
    uint32_t maxTries;
    int32_t code;
};

class PoolServerFault : public PoolTest, public testing::WithParamInterface<ServerFaultCase> {};

TEST_P(PoolServerFault, EveryAttemptIsReportedOnceWithTheCodeOfTheFailure) {
    const ServerFaultCase& c = GetParam();
    FakeSmtpSink sink([&](const std::string&) { return c.rcptReply; });
    sink.setDataPlan(c.dataPlan);
    addRelay(sink, 1);
    std::string body;
    for (int i = 0; i < 40000; ++i) body += std::string(100, 'x') + "\r\n";
    pool.bodyText = body;
    pool.addressList().setMaxTries(c.maxTries);
    pool.addressList().setCount(1);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_EQ(outcomes.size(), c.maxTries);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].index, 0);
        EXPECT_FALSE(outcomes[i].sent);
        EXPECT_EQ(outcomes[i].result, c.code);
        EXPECT_EQ(outcomes[i].tries, i + 1);
    }
    DeliveryEntry e;
    ASSERT_TRUE(pool.addressList().get(0, e));
    EXPECT_TRUE(e.finished);
    EXPECT_FALSE(e.sent);
    EXPECT_EQ(e.result, c.code);
    EXPECT_EQ(pool.addressList().failedCount(), 1);
    EXPECT_EQ(sink.connections(), static_cast<int>(c.maxTries));
    EXPECT_EQ(sink.messages(), 0);
    EXPECT_EQ(pool.activeWorkers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolServerFault,
    testing::Values(
        // The body's writes are not checked one by one: the missing reply to "." tells.
        ServerFaultCase{"ClosesMidData", "250 OK", {"354 go ahead", 2, ""}, 1, rcMessageError},
        ServerFaultCase{"Answers421MidData", "250 OK", {"354 go ahead", 2, "421 shutting down"}, 1, rcMessageError},
        ServerFaultCase{"Rcpt451", "451 try later", {}, 3, rcRecipientError},
        ServerFaultCase{"Data451", "250 OK", {"451 try later", -1, ""}, 3, rcMessageError}),
    [](const testing::TestParamInfo<ServerFaultCase>& i) { return i.param.name; });

// The server record's settings reach the session: STARTTLS with the test
// CA, AUTH LOGIN with the record's login, the record's sender, and the POP3
// login before sending on the same host, itself upgraded with STLS.
class PoolRecordTest : public PoolTest {
protected:
    void SetUp() override { Connection::setExtraCaFile(testsupport::TestCa::instance().caCertFile); }
    void TearDown() override { Connection::setExtraCaFile(""); }
};

TEST_F(PoolRecordTest, TlsAuthAndPop3LoginOfTheRecordReachTheServers) {
    const testsupport::TestCa& ca = testsupport::TestCa::instance();
    testsupport::ScriptedServer pop3;
    pop3.reply("+OK ready")
        .expect("CAPA")
        .reply({"+OK", "STLS", "USER", "."})
        .expect("STLS")
        .reply("+OK begin")
        .startTls(ca.localCertFile, ca.localKeyFile)
        .expect("CAPA")
        .reply({"+OK", "USER", "."})
        .expect("USER recuser")
        .reply("+OK")
        .expect("PASS rec pass")
        .reply("+OK")
        .expect("STAT")
        .reply("+OK 0 0")
        .expect("QUIT")
        .reply("+OK bye");
    testsupport::ScriptedServer smtp;
    smtp.reply("220 fake.test ESMTP")
        .expectPrefix("EHLO ")
        .reply({"250-fake.test", "250-STARTTLS", "250 AUTH LOGIN"})
        .expect("STARTTLS")
        .reply("220 go ahead")
        .startTls(ca.localCertFile, ca.localKeyFile)
        .expectPrefix("EHLO ")
        .reply({"250-fake.test", "250 AUTH LOGIN"})
        .expect("AUTH LOGIN")
        .reply("334 VXNlcm5hbWU6")
        .expect("cmVjdXNlcg==")  // recuser
        .reply("334 UGFzc3dvcmQ6")
        .expect("cmVjIHBhc3M=")  // rec pass
        .reply("235 ok")
        .expect("MAIL FROM:<record@example.com>")
        .reply("250 ok")
        .expect("RCPT TO:<user0@example.com>")
        .reply("250 ok")
        .expect("DATA")
        .reply("354 go")
        .readData()
        .reply("250 queued")
        .expect("QUIT")
        .reply("221 bye");
    SmtpServerRecord r;
    r.address = "localhost";
    r.port = smtp.port();
    r.login = "recuser";
    r.password = "rec pass";
    r.sender = "Record Sender <record@example.com>";
    r.useTLS = true;
    r.pop3AuthBeforeSMTP = true;
    r.threads = 1;
    pool.serverList().add(r);
    // The record names no POP3 port; the session's default would be 110.
    beforeSend = [&](SmtpWorker& worker, const DeliveryEntry&) { worker.session().pop3Port = pop3.port(); };
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(1);
    pop3.start();
    smtp.start();
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_TRUE(pop3.played());
    EXPECT_TRUE(smtp.played());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(outcomes[0].result, rcOk);
    EXPECT_NE(smtp.data().find("From: Record Sender <record@example.com>\r\n"), std::string::npos) << smtp.data();
}

// An after-send handler that throws takes nothing from the run: every entry
// is still tried and reported once, and the pool ends Idle with no worker
// left. Synchronised, the exception reaches the main thread's event loop.
class PoolThrowingHandler : public PoolTest, public testing::WithParamInterface<bool> {};

TEST_P(PoolThrowingHandler, RunStillEndsWithEveryEntryReportedOnce) {
    pool.synchronizeEvents = GetParam();
    pool.onAfterSend = [this](SmtpWorker&, const DeliveryEntry& entry) {
        {
            std::lock_guard<std::mutex> guard(outcomesMutex);
            outcomes.push_back({entry.index, entry.tries, entry.sent, entry.result, false});
        }
        throw std::runtime_error("handler failed");
    };
    FakeSmtpSink sink;
    addRelay(sink, 2);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(6);
    ASSERT_EQ(pool.start(), rcOk);
    int thrownHere = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pool.state() != SendingPool::Idle && std::chrono::steady_clock::now() < deadline) {
        try {
            mainThread.waitAndProcess(std::chrono::milliseconds(20));
        } catch (const std::runtime_error&) {
            ++thrownHere;
        }
    }
    ASSERT_EQ(pool.state(), SendingPool::Idle);
    EXPECT_EQ(pool.activeWorkers(), 0);
    EXPECT_EQ(thrownHere, GetParam() ? 6 : 0);
    std::lock_guard<std::mutex> guard(outcomesMutex);
    EXPECT_EQ(outcomes.size(), 6u);
    std::set<int32_t> indices;
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.sent);
        indices.insert(o.index);
    }
    EXPECT_EQ(indices.size(), 6u);
    EXPECT_EQ(pool.addressList().sentCount(), 6);
    EXPECT_EQ(sink.messages(), 6);
}

INSTANTIATE_TEST_SUITE_P(Events, PoolThrowingHandler, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "OnTheMainThread" : "OnTheWorkers";
                         });

// Entries whose number is a multiple of 7 fail their first attempt; those
// that are multiples of 13 fail every attempt.
class PoolLargeRun : public PoolTest, public testing::WithParamInterface<bool> {};

TEST_P(PoolLargeRun, ThousandEntriesOverTenWorkersEachEndExactlyOnce) {
    pool.synchronizeEvents = GetParam();
    std::mutex m;
    std::map<std::string, int> attempts;
    FakeSmtpSink sink([&](const std::string& address) {
        const int32_t i = indexOf(address);
        int n;
        {
            std::lock_guard<std::mutex> g(m);
            n = ++attempts[address];
        }
        if (i % 13 == 0 || (i % 7 == 0 && n == 1)) return std::string("450 busy");
        return std::string("250 OK");
    });
    addRelay(sink, 10);
    const int count = 1000;
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(count);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());

    std::map<int32_t, int> reports, finals;
    int expectFailed = 0;
    for (int i = 0; i < count; ++i) expectFailed += i % 13 == 0;
    for (const Outcome& o : outcomes) {
        ++reports[o.index];
        if (o.sent || o.tries >= 2) ++finals[o.index];
    }
    ASSERT_EQ(static_cast<int>(finals.size()), count);
    for (const auto& [index, n] : finals) EXPECT_EQ(n, 1) << "entry " << index;
    for (const auto& [index, n] : reports) EXPECT_LE(n, 2) << "entry " << index;
    for (const auto& [address, n] : attempts) EXPECT_LE(n, 2) << address;
    EXPECT_EQ(pool.addressList().failedCount(), expectFailed);
    EXPECT_EQ(pool.addressList().sentCount(), count - expectFailed);
    EXPECT_EQ(sink.messages(), count - expectFailed);
}

INSTANTIATE_TEST_SUITE_P(Events, PoolLargeRun, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "OnTheMainThread" : "OnTheWorkers";
                         });

// A relay record that sends several entries per connection: one worker, so
// the connection each message arrives on is known.
struct ReuseCase {
    const char* name;
    int32_t perConnection;
    int entries;
    int serverCloseAfter;             // messages before the server ends the session; -1: never
    bool say421;                      // it answers 421 first, else it just hangs up
    int32_t refused;                  // entry whose recipient gets 550; -1: none
    std::vector<int> connectionOf;    // of each message taken, in arrival order
};

class PoolReuse : public PoolTest, public testing::WithParamInterface<ReuseCase> {};

TEST_P(PoolReuse, EntriesArriveOnceEachAsTransactionsOfTheirOwn) {
    const ReuseCase& c = GetParam();
    FakeSmtpSink sink([&](const std::string& address) {
        return indexOf(address) == c.refused ? std::string("550 no such user") : std::string("250 OK");
    });
    sink.closeAfterMessages(c.serverCloseAfter, c.say421);
    SmtpServerRecord r;
    r.address = "127.0.0.1";
    r.port = sink.port();
    r.threads = 1;
    r.messagesPerConnection = c.perConnection;
    pool.serverList().add(r);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(c.entries);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());

    std::vector<int32_t> expectedOrder;
    std::vector<std::string> expectedRecipients;
    for (int32_t i = 0; i < c.entries; ++i) {
        expectedOrder.push_back(i);
        expectedRecipients.push_back(addressOf(i));
    }
    EXPECT_EQ(indices(), expectedOrder);  // each entry reported once, none retried
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.sent, o.index != c.refused) << "entry " << o.index;
        EXPECT_EQ(o.result, o.index == c.refused ? rcNoSuchUser : rcOk) << "entry " << o.index;
    }
    // One RCPT per transaction: RSET left nothing of the one before.
    EXPECT_EQ(sink.recipients(), expectedRecipients);
    EXPECT_EQ(sink.messageConnections(), c.connectionOf);
    const std::vector<std::string> messages = sink.messageData();
    size_t k = 0;
    for (int32_t i = 0; i < c.entries; ++i) {
        if (i == c.refused) continue;
        ASSERT_LT(k, messages.size());
        EXPECT_NE(messages[k].find(addressOf(i)), std::string::npos) << "message " << k;
        if (i > 0) {
            EXPECT_EQ(messages[k].find(addressOf(i - 1)), std::string::npos) << "message " << k;
        }
        ++k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolReuse,
    testing::Values(ReuseCase{"OnePerConnectionByDefault", 1, 3, -1, true, -1, {1, 2, 3}},
                    ReuseCase{"SeveralOverOneConnection", 5, 5, -1, true, -1, {1, 1, 1, 1, 1}},
                    ReuseCase{"LimitStartsANewConnection", 2, 5, -1, true, -1, {1, 1, 2, 2, 3}},
                    ReuseCase{"ServerClosingWith421Reopens", 10, 5, 2, true, -1, {1, 1, 2, 2, 3}},
                    ReuseCase{"DroppedConnectionReopens", 10, 5, 2, false, -1, {1, 1, 2, 2, 3}},
                    ReuseCase{"RefusedRecipientFailsOnlyItsEntry", 10, 5, -1, true, 2, {1, 1, 1, 1}}),
    [](const testing::TestParamInfo<ReuseCase>& i) { return i.param.name; });

// On a kept session to a pipelining server the next entry is handed out
// before the final "." of the one under way, so that its envelope leaves
// with that ".". Each entry still gets the outcome of its own transaction,
// and an outcome is reported before the next message's "." is even near:
// entry 0's refused ".", entry 1 delivered, entry 2's refused recipient.
TEST_F(PoolTest, JoinedEnvelopesKeepEachOutcomeWithItsEntryAndInOrder) {
    testsupport::ScriptedServer server;
    testsupport::greetEhlo(server, "tester", {"PIPELINING"});
    auto envelope = [&](int32_t i) {
        server.expect("MAIL FROM:<sender@example.com>").expect("RCPT TO:<" + addressOf(i) + ">").expect("DATA");
    };
    envelope(0);
    server.reply("250 ok").reply("250 ok").reply("354 go").readData();
    envelope(1);
    server.reply("554 rejected").reply("250 ok").reply("250 ok").reply("354 go").readData();
    envelope(2);
    server.reply("250 queued").reply("250 ok").reply("550 no such user").reply("503 no recipients");
    server.expect("QUIT").reply("221 bye");
    SmtpServerRecord r;
    r.address = "127.0.0.1";
    r.port = server.port();
    r.threads = 1;
    r.messagesPerConnection = 3;
    pool.serverList().add(r);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(3);
    std::vector<std::string> events;  // every event runs on the main thread
    beforeSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        worker.session().heloName = "tester";
        events.push_back("take " + std::to_string(entry.index));
    };
    pool.onBeforeEndOfData = [&](SmtpWorker&, const DeliveryEntry& entry) {
        events.push_back("end " + std::to_string(entry.index));
    };
    auto recordOutcome = pool.onAfterSend;
    pool.onAfterSend = [&](SmtpWorker& worker, const DeliveryEntry& entry) {
        events.push_back("outcome " + std::to_string(entry.index) + " " + worker.session().replyText);
        recordOutcome(worker, entry);
    };
    server.start();
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_TRUE(server.played());
    const std::vector<std::string> expected = {"take 0", "end 0", "take 1", "outcome 0 554 rejected",
                                               "end 1",  "take 2", "outcome 1 250 queued",
                                               "outcome 2 550 no such user"};
    EXPECT_EQ(events, expected);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].result, rcMessageError);
    EXPECT_TRUE(outcomes[1].sent);
    EXPECT_EQ(outcomes[2].result, rcNoSuchUser);
}

// Direct delivery: the exchangers come from the fake DNS server and are
// reached at the port of a sink on the loopback address they name.
class PoolDirectTest : public PoolTest {
protected:
    void addDirect(const FakeSmtpSink& exchanger, int threads) {
        pool.dnsServers = {dns.address()};
        pool.directPort = exchanger.port();
        SmtpServerRecord r;
        r.direct = true;
        r.threads = threads;
        pool.serverList().add(r);
    }
    std::map<int32_t, std::vector<std::pair<bool, int32_t>>> attemptsByEntry() const {
        std::map<int32_t, std::vector<std::pair<bool, int32_t>>> m;  // (direct, result)
        for (const Outcome& o : outcomes) m[o.index].push_back({o.direct, o.result});
        return m;
    }
    FakeDnsServer dns;
};

// Direct delivery uses STARTTLS whenever the exchanger offers it, without
// asking for a certificate that matches (this one names another host and
// comes from a CA nobody trusts); when the handshake fails, the same
// exchanger gets the message once more in clear.
struct DirectTlsCase {
    const char* name;
    bool handshakeFails;
};

class PoolDirectTls : public PoolDirectTest, public testing::WithParamInterface<DirectTlsCase> {};

TEST_P(PoolDirectTls, ExchangerOfferingStartTlsGetsTheMessage) {
    const DirectTlsCase& c = GetParam();
    const testsupport::TestCa& ca = testsupport::TestCa::instance();
    testsupport::ScriptedServer server;
    server.reply("220 mx.test ESMTP").expectPrefix("EHLO ").sendRaw("250-mx.test\r\n250 STARTTLS\r\n");
    server.expect("STARTTLS").reply("220 go");
    if (c.handshakeFails) {
        server.closeNow().acceptNext();
        server.reply("220 mx.test ESMTP").expectPrefix("EHLO ").sendRaw("250-mx.test\r\n250 STARTTLS\r\n");
    } else {
        server.startTls(ca.otherCertFile, ca.otherKeyFile).expectPrefix("EHLO ").reply("250 mx.test");
    }
    server.expect("MAIL FROM:<sender@example.com>").reply("250 ok");
    server.expect("RCPT TO:<user0@example.com>").reply("250 ok");
    server.expect("DATA").reply("354 go").readData().reply("250 queued");
    server.expect("QUIT").reply("221 bye");
    dns.answer({{10, "127.0.0.1"}});
    pool.dnsServers = {dns.address()};
    pool.directPort = server.port();
    SmtpServerRecord r;
    r.direct = true;
    r.threads = 1;
    pool.serverList().add(r);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(1);
    server.start();
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_TRUE(server.played());
    EXPECT_NE(server.data().find("line one"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolDirectTls,
                         testing::Values(DirectTlsCase{"UnverifiedCertificateIsAccepted", false},
                                         DirectTlsCase{"FailedHandshakeRetriesInClear", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PoolDirectTest, EntriesFailingDirectlyGoToTheRelayServer) {
    FakeSmtpSink refusing([](const std::string&) { return std::string("554 no relay"); });
    FakeSmtpSink relay;
    dns.answer({{10, "127.0.0.1"}});
    addRelay(relay, 1);
    addDirect(refusing, 1);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(4);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    const auto byEntry = attemptsByEntry();
    ASSERT_EQ(byEntry.size(), 4u);
    for (const auto& [index, attempts] : byEntry) {
        const std::vector<std::pair<bool, int32_t>> expected{{true, rcRecipientError}, {false, rcOk}};
        EXPECT_EQ(attempts, expected) << "entry " << index;
    }
    EXPECT_EQ(relay.messages(), 4);
}

TEST_F(PoolDirectTest, OnlyDirectWorkersRetryTheirOwnFailures) {
    FakeSmtpSink refusing([](const std::string&) { return std::string("451 later"); });
    dns.answer({{10, "127.0.0.1"}});
    addDirect(refusing, 1);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(2);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(indices(), (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_EQ(pool.addressList().failedCount(), 2);
}

TEST_F(PoolDirectTest, ExchangersAreTriedInAnswerOrderUntilOneTakesTheMessage) {
    FakeSmtpSink exchanger;
    // The first exchanger has nothing listening on the port; the second takes it.
    dns.answer({{10, "127.0.0.2"}, {20, "127.0.0.1"}});
    addDirect(exchanger, 1);
    pool.addressList().setCount(1);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(exchanger.messages(), 1);
}

// RFC 5321 5.1: the lowest preference first, whatever the answer's order.
TEST_F(PoolDirectTest, ExchangersAreTriedByPreferenceLowestFirst) {
    FakeSmtpSink preferred({}, "127.0.0.2");
    FakeSmtpSink second({}, "127.0.0.1", preferred.port());
    dns.answer({{20, "127.0.0.1"}, {10, "127.0.0.2"}});
    addDirect(preferred, 1);
    pool.addressList().setCount(1);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(preferred.messages(), 1);
    EXPECT_EQ(second.connections(), 0);
}

// A domain without MX records but with an address is its own exchanger.
TEST_F(PoolDirectTest, DomainWithOnlyAnAddressRecordTakesItsMailItself) {
    FakeSmtpSink exchanger;
    dns.zone("example.com", {}, {"127.0.0.1"});
    addDirect(exchanger, 1);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(1);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].sent);
    EXPECT_EQ(exchanger.messages(), 1);
}

// RFC 7505: a null MX ends the entry at once, its addresses untouched.
TEST_F(PoolDirectTest, NullMxEndsWithTheNoExchangerCodeAtOnce) {
    FakeSmtpSink exchanger;
    dns.zone("example.com", {{0, "."}}, {"127.0.0.1"});
    addDirect(exchanger, 1);
    pool.addressList().setMaxTries(2);
    pool.addressList().setCount(1);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes.back().result, rcNoMX);
    EXPECT_EQ(exchanger.connections(), 0);
    EXPECT_EQ(dns.queries(), 1);  // no address was asked for
}

TEST_F(PoolDirectTest, EntriesAtOneDomainAskTheDnsServerOnce) {
    FakeSmtpSink exchanger;
    dns.answer({{10, "127.0.0.1"}});
    addDirect(exchanger, 3);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(10);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(pool.addressList().sentCount(), 10);
    EXPECT_EQ(exchanger.messages(), 10);
    EXPECT_EQ(dns.queries(), 1);
    // The answers live for one run: the next one asks again.
    pool.addressList().clear();
    pool.addressList().setCount(10);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    EXPECT_EQ(exchanger.messages(), 20);
    EXPECT_EQ(dns.queries(), 2);
}

struct NoMxCase {
    const char* name;
    int rcode;  // -1: an answer without records
};

class PoolDirectNoMx : public PoolDirectTest, public testing::WithParamInterface<NoMxCase> {};

TEST_P(PoolDirectNoMx, DomainWithoutExchangersGivesNoMxCode) {
    FakeSmtpSink exchanger;
    if (GetParam().rcode < 0)
        dns.answer({});
    else
        dns.error(GetParam().rcode);
    addDirect(exchanger, 1);
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(1);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, rcNoMX);
    EXPECT_EQ(exchanger.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolDirectNoMx,
                         testing::Values(NoMxCase{"EmptyAnswer", -1}, NoMxCase{"NonExistentDomain", 3}),
                         [](const testing::TestParamInfo<NoMxCase>& i) { return i.param.name; });

TEST(PoolDestruction, DestroyingARunningSynchronisedPoolOnTheMainThreadReturns) {
    FakeSmtpSink sink([](const std::string&) { return std::string(); });  // stalls
    QueuedDispatcher mainThread;
    int reports = 0;
    {
        SendingPool pool(&mainThread);
        pool.synchronizeEvents = true;
        pool.sender = "sender@example.com";
        pool.onBeforeSend = [](SmtpWorker& w, const DeliveryEntry& e) {
            w.session().recipients = {addressOf(e.index)};
        };
        pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry&) { ++reports; };
        SmtpServerRecord r;
        r.address = "127.0.0.1";
        r.port = sink.port();
        r.threads = 4;
        pool.serverList().add(r);
        pool.addressList().setCount(8);
        ASSERT_EQ(pool.start(), rcOk);
        ASSERT_TRUE(testsupport::pumpUntil(mainThread, [&] { return sink.stalled() == 4; }));
        // Leaving the scope destroys the pool here, on the main thread, while
        // the aborted workers wait for it to take their reports.
    }
    EXPECT_EQ(reports, 4);
}

// The sender's signature goes on every message, through relays and
// straight to the exchangers alike.
class PoolDkimTest : public PoolDirectTest, public testing::WithParamInterface<bool> {};

TEST_P(PoolDkimTest, EveryMessageArrivesSigned) {
    FakeSmtpSink sink;
    if (GetParam()) {
        dns.answer({{10, "127.0.0.1"}});
        addDirect(sink, 2);
    } else {
        addRelay(sink, 2);
    }
    const testsupport::DkimTestKey& key = testsupport::DkimTestKey::instance();
    pool.dkim = {key.domain, key.selector, key.privateKeyPem};
    pool.addressList().setMaxTries(1);
    pool.addressList().setCount(3);
    ASSERT_EQ(pool.start(), rcOk);
    ASSERT_TRUE(pump());
    const std::vector<std::string> messages = sink.messageData();
    ASSERT_EQ(messages.size(), 3u);
    for (const std::string& m : messages) EXPECT_EQ(testsupport::verifyDkim(m), "pass") << m;
}

INSTANTIATE_TEST_SUITE_P(Routes, PoolDkimTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Direct" : "Relay"; });

}  // namespace
}  // namespace tarnwick
