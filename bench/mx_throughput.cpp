// Address checks by mail exchanger (method 1): the addresses listed in a file
// (one per line) are checked by W workers against one DNS server, with the
// events synchronised to a main thread.
//   bench_mx_throughput <dns server host:port> <address file> [workers] [sync|direct]
// "direct" runs the events on the workers instead of the main thread.
// Prints one line: "checker <addresses> <seconds> <lookups per second> <invalid>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "transport/main_thread.h"
#include "verify/address_checker.h"

using namespace tarnwick;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s dns-server address-file [workers]\n", argv[0]);
        return 2;
    }
    const int workers = argc > 3 ? std::atoi(argv[3]) : 10;
    QueuedDispatcher mainThread;
    AddressChecker checker(&mainThread);
    checker.dnsServers = {argv[1]};
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) checker.addresses.push_back(line);
    checker.setThreadCount(workers);
    checker.method = CheckMethod::Domain;
    checker.synchronizedEvents = !(argc > 4 && std::string(argv[4]) == "direct");
    int done = 0, invalid = 0;
    checker.onAfterValidate = [&](CheckerWorker&, const std::string&, Verdict verdict, int32_t) {
        ++done;
        if (verdict == Verdict::Invalid) ++invalid;
    };
    const auto start = std::chrono::steady_clock::now();
    if (!checker.start()) {
        std::fprintf(stderr, "nothing to check\n");
        return 1;
    }
    while (checker.state() != AddressChecker::Idle) mainThread.waitAndProcess(std::chrono::milliseconds(5));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("checker %d %.3f %.1f %d\n", done, seconds, done / seconds, invalid);
    return done == static_cast<int>(checker.addresses.size()) ? 0 : 1;
}
