/*
 * Serves DNS replies over a loopback UDP socket from one background thread. The constructor binds
 * the socket and starts run(), which receives each query, lets reply() build the whole packet,
 * then sends it at once or parks it in held_ until it is due. The configuration methods may be
 * called while the thread runs, because they and reply() share their state under mutex_. Names
 * registered with a zone of their own are looked up first, and mode_ decides only for the rest.
 */
#include "support/fake_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {

// High byte first, as DNS wants it: 300 goes out as 01 2C. Bits above the low 16 are dropped.
void put16(std::string& out, unsigned v) {
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// Cuts at each dot: "mail.example.org" gives three labels. A trailing dot adds no empty label,
// since start then equals the size and the loop ends.
std::vector<std::string> splitName(const std::string& name) {
    std::vector<std::string> labels;
    // Without this return the loop would yield one empty label, and encodeName() would write two
    // zero bytes where the root name is a single one.
    if (name == ".") return labels;  // the root
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        labels.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    return labels;
}

// Writes each label behind a length byte and closes with a zero length: {"mail", "de"} becomes 04
// mail 02 de 00, nine bytes. Dots inside a label are ordinary bytes here. An empty list gives just
// the zero, which is the root.
std::string encodeName(const std::vector<std::string>& labels) {
    std::string out;
    for (const std::string& label : labels) {
        out += static_cast<char>(label.size());
        out += label;
    }
    out += '\0';
    return out;
}

// Appends one MX answer record. 0xC00C is a compression pointer: the two top bits mark it and the
// rest is offset 12, so the question must directly follow the 12-byte header for it to hit the
// name.
void putMx(std::string& out, const FakeDnsServer::RawMx& mx) {
    const std::string host = encodeName(mx.labels);
    put16(out, 0xC00C);  // the name of the question
    put16(out, 15);      // MX
    put16(out, 1);       // IN
    put32(out, 300);
    // The data length covers the two preference bytes as well: host "mail" encodes to 6 bytes, so
    // 8 is written.
    put16(out, static_cast<unsigned>(host.size() + 2));
    put16(out, mx.preference);
    out += host;
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 127 from reaching tolower as negative values.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The record data of one zone record as it goes into the packet.
std::string recordData(const FakeDnsServer::Record& record) {
    std::string data;
    switch (record.type) {
        case 1: {
            in_addr a{};
            // inet_pton stores the address in network byte order, so its bytes can be copied
            // unchanged. The text is parsed only when a query matches the record, not when zone()
            // takes it in.
            if (::inet_pton(AF_INET, record.data.c_str(), &a) != 1) throw std::invalid_argument("fake DNS: A");
            data.assign(reinterpret_cast<const char*>(&a), 4);
            break;
        }
        case 28: {
            in6_addr a{};
            if (::inet_pton(AF_INET6, record.data.c_str(), &a) != 1) throw std::invalid_argument("fake DNS: AAAA");
            data.assign(reinterpret_cast<const char*>(&a), 16);
            break;
        }
        case 15: {
            // "10 mail.example.org" splits at the first space into preference 10 and the host.
            const size_t space = record.data.find(' ');
            put16(data, static_cast<unsigned>(std::stoul(record.data.substr(0, space))));
            data += encodeName(splitName(record.data.substr(space + 1)));
            break;
        }
        case 16:
            // Cuts the text into pieces of 255 bytes, the most one length byte can announce: 600
            // bytes become 255, 255 and 90. The test for at == 0 lets an empty text in once, so it
            // still yields one string of length zero.
            for (size_t at = 0; at < record.data.size() || at == 0; at += 255) {
                const std::string piece = record.data.substr(at, 255);
                data += static_cast<char>(piece.size());
                data += piece;
                if (record.data.empty()) break;
            }
            break;
        default:
            throw std::invalid_argument("fake DNS: record type");
    }
    return data;
}

}  // namespace

FakeDnsServer::FakeDnsServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("fake DNS: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("fake DNS: bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses fd_ from its first pass.
    thread_ = std::thread([this] { run(); });
}

FakeDnsServer::~FakeDnsServer() {
    // run() notices the flag after its current poll, which waits 50 ms at most. The socket is
    // closed only after the join, so the thread never works on a closed descriptor. Replies still
    // held back are dropped unsent.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

FakeDnsServer& FakeDnsServer::answer(std::vector<Mx> records) {
    std::vector<RawMx> raw;
    for (const Mx& mx : records) raw.push_back({mx.preference, splitName(mx.host)});
    return answerRaw(std::move(raw));
}

// Leaves mode_ alone, so the name answers in silent or error mode too. Entries are appended and
// reply() stops at the first match, so a second zone for the same name has no effect.
FakeDnsServer& FakeDnsServer::zone(const std::string& name, std::vector<Mx> mx, std::vector<std::string> addresses) {
    Zone zone;
    for (const Mx& record : mx) zone.mx.push_back({record.preference, splitName(record.host)});
    zone.addresses = std::move(addresses);
    std::lock_guard<std::mutex> lock(mutex_);
    zones_.emplace_back(name, std::move(zone));
    return *this;
}

// Mode and records change under one lock, so a reply never sees the new mode with the old records.
FakeDnsServer& FakeDnsServer::answerRaw(std::vector<RawMx> records) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Answer;
    records_ = std::move(records);
    return *this;
}

FakeDnsServer& FakeDnsServer::zone(std::vector<Record> records) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Zone;
    zone_ = std::move(records);
    return *this;
}

// Takes no lock itself: reply() calls it with mutex_ held, and locking that mutex again would
// deadlock. The records come back already encoded, with their number in count.
std::string FakeDnsServer::zoneAnswer(const std::string& name, int qtype, unsigned& rcode, unsigned& count) const {
    std::string out;
    bool nameKnown = false;
    count = 0;
    for (const Record& record : zone_) {
        if (!sameName(record.name, name)) continue;
        nameKnown = true;
        if (record.type != qtype) continue;
        const std::string data = recordData(record);
        put16(out, 0xC00C);  // the name of the question
        put16(out, static_cast<unsigned>(qtype));
        put16(out, 1);  // IN
        put32(out, 300);
        put16(out, static_cast<unsigned>(data.size()));
        out += data;
        ++count;
    }
    // A known name without a record of the asked type is an empty success, not an error: a name
    // with only an A record, asked for MX, gives rcode 0 and count 0. Code 3 (NXDOMAIN) is for
    // names the table lacks altogether.
    rcode = nameKnown ? 0 : 3;
    return out;
}

FakeDnsServer& FakeDnsServer::silent() {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Silent;
    return *this;
}

FakeDnsServer& FakeDnsServer::error(int rcode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Error;
    rcode_ = rcode;
    return *this;
}

FakeDnsServer& FakeDnsServer::malformed() {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Malformed;
    return *this;
}

// run() reads the value after building each reply, so replies already held keep their due time.
FakeDnsServer& FakeDnsServer::delay(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayMs_ = ms;
    return *this;
}

std::string FakeDnsServer::lastName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastName_;
}

int FakeDnsServer::lastType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastType_;
}

void FakeDnsServer::run() {
    char buf[1500];
    while (!stop_) {
        // Replies held back that are due now leave first.
        const auto now = std::chrono::steady_clock::now();
        for (auto it = held_.begin(); it != held_.end();) {
            // Every entry is checked, since due times need not be in order: after delay(500) and
            // then delay(10), the later reply is due first.
            if (it->due > now) {
                ++it;
                continue;
            }
            ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&it->to),
                     sizeof it->to);
            it = held_.erase(it);
        }
        pollfd p{fd_, POLLIN, 0};
        // While replies are held the wait is short, so they leave within about 5 ms of their due
        // time. The timeout also brings the loop back to check stop_.
        if (::poll(&p, 1, held_.empty() ? 50 : 5) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A DNS header is 12 bytes; anything shorter is ignored and not counted.
        if (n < 12) continue;
        ++queries_;
        const std::string out = reply(std::string(buf, static_cast<size_t>(n)));
        // An empty string means no reply: silent mode, or a question cut short.
        if (out.empty()) continue;
        int delayMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delayMs = delayMs_;
        }
        if (delayMs > 0) {
            held_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), out, from});
            continue;
        }
        ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// Builds the packet in order: id, flags, four counts, the question copied from the query, then the
// answers. The lock is held from the first shared access to the return, so one reply reflects one
// configuration.
std::string FakeDnsServer::reply(const std::string& query) {
    // The question: labels from offset 12, then type and class.
    size_t pos = 12;
    std::string name;
    // Joins the labels with dots: 04 mail 02 de 00 reads as "mail.de". append() stops at the end
    // of the packet, and a label that claims more pushes pos past it, which the length check after
    // the loop rejects.
    while (pos < query.size() && query[pos] != 0) {
        const size_t l = static_cast<unsigned char>(query[pos]);
        if (!name.empty()) name += '.';
        name.append(query, pos + 1, l);
        pos += l + 1;
    }
    // Five bytes must remain: the closing zero, two of type and two of class.
    if (pos + 5 > query.size()) return {};
    const std::string question = query.substr(12, pos + 5 - 12);
    const int qtype = (static_cast<unsigned char>(query[pos + 1]) << 8) | static_cast<unsigned char>(query[pos + 2]);

    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the mode is looked at, so silent mode also shows what was asked.
    lastName_ = name;
    lastType_ = qtype;
    std::string out = query.substr(0, 2);  // the query's id
    for (const auto& [zoneName, zone] : zones_) {
        if (!sameName(zoneName, name)) continue;
        std::vector<in6_addr> v6;
        std::vector<in_addr> v4;
        for (const std::string& text : zone.addresses) {
            in_addr a4{};
            in6_addr a6{};
            // Sorts the addresses by family; text that parses as neither is skipped.
            if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) v4.push_back(a4);
            else if (::inet_pton(AF_INET6, text.c_str(), &a6) == 1) v6.push_back(a6);
        }
        // The count goes into the header before the records, so it has to be known first. Types
        // other than MX, A and AAAA get 0, an empty answer with a success code.
        const size_t count = qtype == 15 ? zone.mx.size() : qtype == 1 ? v4.size() : qtype == 28 ? v6.size() : 0;
        put16(out, 0x8180);
        put16(out, 1);
        put16(out, static_cast<unsigned>(count));
        put16(out, 0);
        put16(out, 0);
        out += question;
        if (qtype == 15) {
            for (const RawMx& mx : zone.mx) putMx(out, mx);
        } else if (qtype == 1 || qtype == 28) {
            const size_t size = qtype == 1 ? 4 : 16;
            for (size_t i = 0; i < count; ++i) {
                put16(out, 0xC00C);
                put16(out, static_cast<unsigned>(qtype));
                put16(out, 1);
                put32(out, 300);
                put16(out, static_cast<unsigned>(size));
                const char* bytes = qtype == 1 ? reinterpret_cast<const char*>(&v4[i]) : reinterpret_cast<const char*>(&v6[i]);
                out.append(bytes, size);
            }
        }
        return out;
    }
    if (mode_ == Mode::Silent) return {};

    // The return code fills the low four bits of the flags, so the mask protects the others:
    // error(3) makes 0x8183.
    unsigned rcode = mode_ == Mode::Error ? static_cast<unsigned>(rcode_) & 0xf : 0;
    unsigned zoneCount = 0;
    // Worked out before the header is written, because the header carries both the return code and
    // the count.
    const std::string zoneRecords = mode_ == Mode::Zone ? zoneAnswer(name, qtype, rcode, zoneCount) : std::string();
    put16(out, 0x8180 | rcode);  // response, recursion desired and available
    put16(out, 1);               // one question
    // In answer mode the records answer MX queries; other types get none.
    const size_t count = mode_ == Mode::Answer      ? (qtype == 15 ? records_.size() : 0)
                         : mode_ == Mode::Malformed ? 2
                         : mode_ == Mode::Zone      ? zoneCount
                                                    : 0;
    put16(out, static_cast<unsigned>(count));
    put16(out, 0);
    put16(out, 0);
    out += question;
    if (mode_ == Mode::Zone) {
        out += zoneRecords;
    } else if (mode_ == Mode::Answer) {
        if (qtype == 15)
            for (const RawMx& mx : records_) putMx(out, mx);
    } else if (mode_ == Mode::Malformed) {
        // Two answers announced; the first one's data runs past the end.
        put16(out, 0xC00C);
        put16(out, 15);
        put16(out, 1);
        put32(out, 300);
        // Announces 40 bytes of data, but only 7 follow: two of preference and the five of an
        // unfinished name.
        put16(out, 40);
        put16(out, 10);
        out += "\x04mail";
    }
    return out;
}

}  // namespace testsupport
