// A POP3 login (greeting, CAPA, STLS, USER, PASS), STAT and QUIT against a
// peer whose replies are the fuzz bytes, over a real loopback connection.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "loopback_peer.h"
#include "transport/pop3_session.h"
#include "transport/result_codes.h"

namespace {

fuzzsupport::LoopbackPeer& peer() {
    static auto* p = new fuzzsupport::LoopbackPeer;  // lives as long as the process
    return *p;
}

constexpr int32_t kTimeoutMs = 2000;  // see smtp_fuzz.cpp

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    if (size == 0) return 0;
    Pop3Session session;
    session.host = "127.0.0.1";
    session.port = peer().port();
    session.timeout = kTimeoutMs;
    session.useStartTLS = data[0] & 1;
    session.userName = "user";
    session.password = "secret";
    peer().begin({std::string(reinterpret_cast<const char*>(data) + 1, size - 1)});
    if (session.logon() == rcOk) {
        if (session.useStartTLS) std::abort();  // no peer here speaks TLS
        if (session.stat() == rcOk && (session.messageCount < 0 || session.mailboxSize < 0)) std::abort();
        session.logout();
    }
    session.close();
    if (session.capabilities.size() > Pop3Session::kMaxReplyLines) std::abort();
    peer().end();
    return 0;
}
