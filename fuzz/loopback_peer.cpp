/*
 * Serves canned replies over loopback TCP from one worker thread, which polls a wake pipe, the
 * listening socket and the open connections together. A round starts with begin(), which must
 * store the scripts before the client connects, and finishes with end(), which blocks until the
 * worker has closed that round's sockets. The caller and the worker share the scripts and the two
 * request flags under the mutex, and a byte in the pipe makes the worker look at the flags.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace fuzzsupport {

namespace {

struct Peer {
    int fd = -1;
    std::string script;
    size_t written = 0;
    // Nothing more will be sent: either the script went out whole or the client left early.
    bool writeDone = false;
    bool clientDone = false;
};

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

struct LoopbackPeer::state {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> scripts;
    bool endRequested = false;
    bool stop = false;
    // Used without the mutex: the worker alone touches it until the destructor has joined the
    // thread.
    std::vector<Peer> peers;

    void acceptAll() {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            Peer p;
            p.fd = fd;
            std::lock_guard<std::mutex> lock(mutex);
            if (endRequested || scripts.empty()) {
                ::close(fd);
                continue;
            }
            p.script = std::move(scripts.front());
            scripts.pop_front();
            peers.push_back(std::move(p));
        }
    }

    void closeAll() {
        for (Peer& p : peers) ::close(p.fd);
        peers.clear();
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<size_t> peerOf;  // peers index of fds[i + 2]
        for (;;) {
            fds.clear();
            peerOf.clear();
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listener, POLLIN, 0});
            for (size_t i = 0; i < peers.size(); ++i) {
                // A finished socket stays open until closeAll() but is not polled, since its
                // hang-up would make poll return at once every time.
                if (peers[i].clientDone) continue;
                fds.push_back({peers[i].fd, static_cast<short>(POLLIN | (peers[i].writeDone ? 0 : POLLOUT)), 0});
                peerOf.push_back(i);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) fail("poll");

            if (fds[0].revents & POLLIN) {
                char c;
                // The pipe is emptied before the flags are read, so a request made later leaves a
                // fresh byte and is not lost.
                while (::read(wake[0], &c, 1) > 0) {
                }
                std::unique_lock<std::mutex> lock(mutex);
                if (stop) return;
                if (endRequested) {
                    // acceptAll() locks the same non-recursive mutex, so keeping it here would
                    // deadlock. With endRequested still set, pending connections are closed
                    // without a script.
                    lock.unlock();
                    acceptAll();  // connections the client made but we had not taken yet
                    closeAll();
                    lock.lock();
                    scripts.clear();
                    endRequested = false;
                    cv.notify_all();
                    continue;
                }
            }
            if (fds[1].revents & POLLIN) acceptAll();
            for (size_t i = 0; i < peerOf.size(); ++i) {
                // acceptAll() may just have grown the vector and moved its elements, so peers are
                // found by index; new ones wait for the next poll.
                Peer& p = peers[peerOf[i]];
                const short ev = fds[i + 2].revents;
                if ((ev & POLLOUT) && !p.writeDone) {
                    // A full socket buffer stops the loop and the next POLLOUT resumes it: if 4096
                    // of 10000 bytes went out, sending continues at offset 4096 with 5904 left. An
                    // empty script goes straight to the shutdown.
                    while (p.written < p.script.size()) {
                        const ssize_t n = ::send(p.fd, p.script.data() + p.written, p.script.size() - p.written,
                                                 MSG_NOSIGNAL);
                        if (n <= 0) break;
                        p.written += static_cast<size_t>(n);
                    }
                    if (p.written == p.script.size()) {
                        ::shutdown(p.fd, SHUT_WR);
                        p.writeDone = true;
                    }
                }
                if (ev & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[4096];
                    const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        // The client is done with this connection; a write not yet finished is dropped.
                        p.writeDone = true;
                        p.clientDone = true;
                        ::shutdown(p.fd, SHUT_RDWR);
                    }
                }
            }
        }
    }

    void poke() {
        const char c = 1;
        // EAGAIN means the pipe is full, so unread bytes will wake the worker anyway.
        if (::write(wake[1], &c, 1) < 0 && errno != EAGAIN) fail("write");
    }
};

LoopbackPeer::LoopbackPeer() : state_(new state) {
    if (::pipe2(state_->wake, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe2");
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (state_->listener < 0) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
    if (::listen(state_->listener, 16) != 0) fail("listen");
    // The bind asked for port 0, so the port the system picked has to be read back.
    if (::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname");
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses the pipe and the listener from its first pass.
    state_->thread = std::thread([this] { state_->run(); });
}

LoopbackPeer::~LoopbackPeer() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->poke();
    // The sockets and the state may go only after the worker has returned.
    state_->thread.join();
    state_->closeAll();
    ::close(state_->listener);
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
    delete state_;
}

void LoopbackPeer::begin(std::vector<std::string> scripts) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->scripts.assign(std::make_move_iterator(scripts.begin()), std::make_move_iterator(scripts.end()));
}

void LoopbackPeer::end() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->endRequested = true;
    state_->poke();
    // Waiting releases the mutex, which the worker needs to clear the flag.
    state_->cv.wait(lock, [this] { return !state_->endRequested; });
}

}  // namespace fuzzsupport
