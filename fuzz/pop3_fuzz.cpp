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
    session.Host = "127.0.0.1";
    session.Port = peer().port();
    session.Timeout = kTimeoutMs;
    session.UseStartTLS = data[0] & 1;
    session.UserName = "user";
    session.Password = "secret";
    peer().begin({std::string(reinterpret_cast<const char*>(data) + 1, size - 1)});
    if (session.Logon() == rcOk) {
        if (session.UseStartTLS) std::abort();  // no peer here speaks TLS
        if (session.Stat() == rcOk && (session.MessageCount < 0 || session.MailboxSize < 0)) std::abort();
        session.Logout();
    }
    session.Close();
    if (session.Capabilities.size() > Pop3Session::kMaxReplyLines) std::abort();
    peer().end();
    return 0;
}
