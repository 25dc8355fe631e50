/*
 * Keeps the list of hooks that run before the tests, in order of registration, and opens IPv4
 * listening sockets.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {
// A function-local static is built on first use, so hooks can be registered from static
// initialisers in other source files whatever their order.
std::vector<BeforeTestsHook>& Hooks() {
    static std::vector<BeforeTestsHook> hooks;
    return hooks;
}
}  // namespace

// The constant result lets a namespace-scope variable be initialised with the call.
bool registerBeforeTests(BeforeTestsHook hook) {
    Hooks().push_back(hook);
    return true;
}

void runBeforeTests(int& argc, char** argv) {
    for (BeforeTestsHook hook : Hooks()) hook(argc, argv);
}

int listenTcp(const std::string& host, uint16_t port, uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen on " + host);
    }
    // For port 0 the kernel chose the port during bind, so it is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace testsupport
