// A whole SMTP session (greeting, EHLO or HELO, STARTTLS, AUTH, MAIL, RCPT,
// DATA, end of data, QUIT, or the address check's probe) against a peer
// whose replies are the fuzz bytes, sent over a real loopback connection so
// that the reply reader and the session's states both see them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "transport/result_codes.h"
#include "transport/smtp_session.h"

namespace {

fuzzsupport::LoopbackPeer& peer() {
    static auto* p = new fuzzsupport::LoopbackPeer;  // lives as long as the process
    return *p;
}

// The peer always ends its side after the script, so a read never waits for
// this long; it only bounds a fault of the client itself.
constexpr int32_t kTimeoutMs = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnwick;
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    std::vector<std::string> scripts;
    SmtpSession session;
    session.Host = "127.0.0.1";
    session.Port = peer().port();
    session.POP3Port = peer().port();
    session.Timeout = kTimeoutMs;
    session.HeloName = "client.example.org";
    session.UseStartTLS = flags & 1;
    if (flags & 2) {
        session.Login = "user@example.org";
        session.Password = "secret";
    }
    session.POP3AuthBeforeSMTP = (flags & 4) != 0;
    if (session.POP3AuthBeforeSMTP) scripts.push_back(in.ConsumeRandomLengthString(1024));
    const bool probe = flags & 8;
    session.From = "Sender <sender@example.org>";
    session.Recipients = {"first@example.net"};
    if (flags & 16) session.Recipients.push_back("second@example.net");
    session.Subject = "Fuzz";
    session.IsHTML = (flags & 32) ? 1 : 0;
    session.Body = {"Hello,", ".", "..line", "<p>bye</p>"};
    scripts.push_back(in.ConsumeRemainingBytesAsString());

    peer().begin(std::move(scripts));
    if (probe) {
        const int rc = session.Probe();
        if (rc == rcOk && session.ReplyCode() != 250) std::abort();
    } else {
        const int open = session.Open();
        if (open == rcOk) {
            if (session.UseStartTLS) std::abort();  // no peer here speaks TLS
            session.Send();
            session.Send();  // a second message on the same connection
            session.Close();
        }
    }
    session.POP3Client().Close();
    peer().end();
    return 0;
}
