// A peer on 127.0.0.1 for the session fuzz targets: each connection accepted
// gets the next script of bytes at once, then an orderly end of the peer's
// writing; whatever the client sends is read and dropped. The client never
// waits for a reply that will not come: it reads the script, then the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

class LoopbackPeer {
public:
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }
    // Scripts for the next connections, in order; a connection beyond them is closed at once.
    void begin(std::vector<std::string> scripts);
    // After the client closed every connection: drops whatever is left, so
    // that nothing of this round reaches the next.
    void end();

private:
    struct state;
    state* state_;
    uint16_t port_ = 0;
};

}  // namespace fuzzsupport
