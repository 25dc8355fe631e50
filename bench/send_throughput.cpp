// Sending throughput of the pool: N messages of about 2 KB, one per
// connection (or P per connection), through W relay workers to an SMTP sink,
// with the events synchronised to a main thread that does a small step per
// message (as the mailing run does: address, subject, a progress count).
//   bench_send_throughput <host> <port> <messages> [workers] [body bytes] [per connection]
// Prints one line: "pool <messages> <seconds> <messages per second> <failed>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_pool.h"
#include "transport/main_thread.h"
#include "transport/sending_pool.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s host port messages [workers] [body bytes] [per connection]\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::atoi(argv[2]);
    const int messages = std::atoi(argv[3]);
    const int workers = argc > 4 ? std::atoi(argv[4]) : 10;
    const int bodyBytes = argc > 5 ? std::atoi(argv[5]) : 2048;
    const int perConnection = argc > 6 ? std::atoi(argv[6]) : 1;

    QueuedDispatcher mainThread;
    SendingPool pool(&mainThread);
    bench::setUpPool(pool, host, port, workers, bodyBytes, perConnection, 1, messages);

    int done = 0, failed = 0;
    pool.onAfterSend = [&](SmtpWorker&, const DeliveryEntry& entry) {
        ++done;
        if (!entry.sent) ++failed;
    };

    const auto start = std::chrono::steady_clock::now();
    if (pool.start() != 0) {
        std::fprintf(stderr, "pool did not start\n");
        return 1;
    }
    while (pool.state() != SendingPool::Idle) mainThread.waitAndProcess(std::chrono::milliseconds(5));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("pool %d %.3f %.1f %d\n", done, seconds, done / seconds, failed);
    return failed == 0 && done == messages ? 0 : 1;
}
