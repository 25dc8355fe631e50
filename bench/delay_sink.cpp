// An SMTP sink whose every reply leaves a set time after the line it answers
// arrived, as over a network with that round trip: pipelined commands that
// arrive together are answered together, one wait for the lot.
//   bench_delay_sink <port> <delay ms>
// Listens on 127.0.0.1, offers PIPELINING, takes any envelope and message and
// forgets them; a thread per connection. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A reply waiting for its time. `due` is the arrival time plus a delay that is fixed for the
// connection, so the queue is in order of time and only its front needs checking.
struct Reply {
    Clock::time_point due;
    std::string text;
};

// Serves one connection on its own thread and owns `fd`: each way out of the loop leads to the
// close at the end.
void serve(int fd, std::chrono::milliseconds delay) {
    // Without TCP_NODELAY the kernel could hold back a small reply until earlier data is
    // acknowledged, adding a wait of its own to the set delay.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::deque<Reply> replies;
    replies.push_back({Clock::now() + delay, "220 delay-sink ESMTP\r\n"});
    std::string in;
    bool inData = false;
    bool quitting = false;
    char buf[65536];
    for (;;) {
        // Every reply that is due leaves in one write.
        const auto now = Clock::now();
        std::string out;
        while (!replies.empty() && replies.front().due <= now) {
            out += replies.front().text;
            replies.pop_front();
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error. The default SIGPIPE
        // would end the process and with it the other connections.
        if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
        // After QUIT the connection stays open until the queue is empty, so the 221 still leaves
        // after its delay.
        if (quitting && replies.empty()) break;
        int waitMs = -1;
        if (!replies.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(replies.front().due - now);
            // Rounded up to whole milliseconds: 300 µs left gives 1. Rounding down would give 0,
            // and the loop would spin without sleeping until the reply is due.
            waitMs = static_cast<int>((left.count() + 999) / 1000);
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        // One time stamp for all lines completed by this read. With a delay of 50 ms, MAIL, RCPT
        // and DATA read together at 100 ms are all due at 150 and go out in one send.
        const auto arrived = Clock::now();
        in.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t lf = in.find('\n', start);
            if (lf == std::string::npos) break;
            std::string line = in.substr(start, lf - start);
            start = lf + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string reply;
            if (inData) {
                // Message lines get no reply until the lone dot. A dot-stuffed line such as ".."
                // does not match and so does not end the message.
                if (line == ".") {
                    inData = false;
                    reply = "250 2.0.0 Ok: queued\r\n";
                }
            } else {
                std::string verb = line.substr(0, 4);
                for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (verb == "EHLO")
                    reply = "250-delay-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 100000000\r\n";
                else if (verb == "DATA") {
                    // Set as soon as DATA is read, not when the 354 leaves, so that lines
                    // following in the same read are taken as message text.
                    inData = true;
                    reply = "354 End data with <CR><LF>.<CR><LF>\r\n";
                } else if (verb == "QUIT") {
                    quitting = true;
                    reply = "221 Bye\r\n";
                } else
                    reply = "250 Ok\r\n";
            }
            if (!reply.empty()) replies.push_back({arrived + delay, std::move(reply)});
        }
        // Drops the lines already handled and keeps an unfinished one, which the next read
        // completes.
        in.erase(0, start);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s port delay-ms\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::chrono::milliseconds delay(std::atoi(argv[2]));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1024) != 0) {
        std::perror("bench_delay_sink");
        return 1;
    }
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve, fd, delay).detach();
    }
}
