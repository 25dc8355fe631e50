// Resident memory of a long pool run: N messages of about 2 KB, one per
// connection, through W relay workers to an SMTP sink, each entry tried up
// to T times, with the events synchronised to a main thread (as the mailing
// run does). The main thread reads VmRSS from /proc/self/status every 100 ms
// and at every 10,000th finished entry.
//   bench_pool_memory <host> <port> <messages> [workers] [tries]
// Prints the samples at each 10,000 finished entries, then one line:
//   "memory <finished> <start kB> <peak kB> <end kB> <growth kB per 10,000 after the first 10,000> <failed> <attempts>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_pool.h"
#include "transport/main_thread.h"
#include "transport/sending_pool.h"

using namespace tarnwick;

namespace {

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s host port messages [workers]\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const int messages = std::atoi(argv[3]);
    const int workers = argc > 4 ? std::atoi(argv[4]) : 10;
    const int tries = argc > 5 ? std::atoi(argv[5]) : 1;
    constexpr int kMark = 10000;

    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    bench::setUpPool(pool, host, port, workers, 2048, 1, tries, messages);

    int done = 0, failed = 0, attempts = 0;
    std::vector<long> marks;  // RSS after 0, 10,000, 20,000, ... outcomes
    long peak = 0;
    pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) {
        ++attempts;
        if (!entry.sent && entry.tries < static_cast<uint32_t>(tries)) return;
        ++done;
        if (!entry.sent) ++failed;
        if (done % kMark == 0) {
            const long kb = residentKb();
            marks.push_back(kb);
            peak = std::max(peak, kb);
            std::printf("after %7d: %ld kB\n", done, kb);
            std::fflush(stdout);
        }
    };

    const long start = residentKb();
    marks.push_back(start);
    peak = start;
    if (pool.start() != 0) {
        std::fprintf(stderr, "pool did not start\n");
        return 1;
    }
    auto nextSample = std::chrono::steady_clock::now();
    while (pool.state() != SendingPool::Idle) {
        mainThread.waitAndProcess(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() >= nextSample) {
            peak = std::max(peak, residentKb());
            nextSample += std::chrono::milliseconds(100);
        }
    }
    const long end = residentKb();
    peak = std::max(peak, end);
    // The first 10,000 include the warm-up (thread stacks, TLS context,
    // allocator arenas); the growth after them is what a longer run adds.
    const double growth =
        marks.size() > 2 ? static_cast<double>(marks.back() - marks[1]) / static_cast<double>(marks.size() - 2) : 0.0;
    std::printf("memory %d %ld %ld %ld %.1f %d %d\n", done, start, peak, end, growth, failed, attempts);
    return done == messages ? 0 : 1;
}
