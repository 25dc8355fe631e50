// A fake DNS server on UDP 127.0.0.1 (ephemeral port) for MX lookups: it
// answers with given records in a given order (names as text or label by
// label), stays silent, answers with an error code, or sends a malformed
// packet; any reply may be held back for a while (a slow server). As a zone
// it answers each name and type from a table of records (TXT, MX, A, AAAA),
// NXDOMAIN for a name the table does not hold. Names given a zone of their
// own (zone(name, ...)) get their own MX, A and AAAA records in any mode.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class FakeDnsServer {
public:
    enum class Mode {
        Answer,     // the MX records, in order
        Silent,     // never replies
        Error,      // a reply with rcode() and no records
        Malformed,  // right id and question, then an answer section cut short
        Zone,       // the zone's records of the name and type asked
    };

    struct Mx {
        uint16_t preference;
        std::string host;
    };
    // An exchanger name given label by label and sent as it stands: labels
    // may hold dots or any other byte (over 63 bytes makes the packet invalid).
    struct RawMx {
        uint16_t preference;
        std::vector<std::string> labels;
    };

    // One record of a zone. `type`: 1 A, 15 MX, 16 TXT, 28 AAAA. `data`: the
    // address for A and AAAA, "preference host" for MX, the text for TXT
    // (sent in strings of at most 255 bytes, as one record).
    struct Record {
        std::string name;
        int type;
        std::string data;
    };

    FakeDnsServer();  // bound at once, so port() is known
    ~FakeDnsServer();
    FakeDnsServer(const FakeDnsServer&) = delete;
    FakeDnsServer& operator=(const FakeDnsServer&) = delete;

    // In answer mode, a query of another type than MX for a name without a
    // zone gets an answer without records. An Mx host "." is the null MX.
    FakeDnsServer& answer(std::vector<Mx> records);
    // `name` (case ignored) answers with these records whatever the mode:
    // MX queries with `mx`, A queries with the IPv4 and AAAA queries with the
    // IPv6 ones of `addresses` (each an empty answer when there are none).
    FakeDnsServer& zone(const std::string& name, std::vector<Mx> mx, std::vector<std::string> addresses = {});
    FakeDnsServer& answerRaw(std::vector<RawMx> records);
    FakeDnsServer& zone(std::vector<Record> records);
    FakeDnsServer& silent();
    FakeDnsServer& error(int rcode);  // 3 = NXDOMAIN, 2 = SERVFAIL, ...
    FakeDnsServer& malformed();
    // Every later reply leaves `ms` milliseconds after its query came (0: at once).
    FakeDnsServer& delay(int ms);

    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Queries received so far, and the name and type asked in the last one.
    int queries() const { return queries_.load(); }
    std::string lastName() const;
    int lastType() const;

private:
    void run();
    std::string reply(const std::string& query);
    std::string zoneAnswer(const std::string& name, int qtype, unsigned& rcode, unsigned& count) const;

    struct Held {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
        sockaddr_in to;
    };

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Silent;
    int rcode_ = 0;
    std::vector<RawMx> records_;
    struct Zone {
        std::vector<RawMx> mx;
        std::vector<std::string> addresses;
    };
    std::vector<std::pair<std::string, Zone>> zones_;
    std::vector<Record> zone_;
    std::string lastName_;
    int lastType_ = 0;
    int delayMs_ = 0;
    std::vector<Held> held_;  // server thread only
    std::thread thread_;
};

}  // namespace testsupport
