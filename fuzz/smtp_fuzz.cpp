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
    session.host = "127.0.0.1";
    session.port = peer().port();
    session.pop3Port = peer().port();
    session.timeout = kTimeoutMs;
    session.heloName = "client.example.org";
    session.useStartTLS = flags & 1;
    if (flags & 2) {
        session.login = "user@example.org";
        session.password = "secret";
    }
    session.pop3AuthBeforeSMTP = (flags & 4) != 0;
    if (session.pop3AuthBeforeSMTP) scripts.push_back(in.ConsumeRandomLengthString(1024));
    const bool probe = flags & 8;
    session.from = "Sender <sender@example.org>";
    session.recipients = {"first@example.net"};
    if (flags & 16) session.recipients.push_back("second@example.net");
    session.subject = "Fuzz";
    session.bodyFormat = (flags & 32) ? BodyFormat::Html : BodyFormat::PlainText;
    session.body = {"Hello,", ".", "..line", "<p>bye</p>"};
    scripts.push_back(in.ConsumeRemainingBytesAsString());

    peer().begin(std::move(scripts));
    if (probe) {
        const int rc = session.probe();
        if (rc == rcOk && session.replyCode() != 250) std::abort();
    } else {
        const int open = session.open();
        if (open == rcOk) {
            if (session.useStartTLS) std::abort();  // no peer here speaks TLS
            (void)session.send();
            (void)session.send();  // a second message on the same connection
            session.close();
        }
    }
    session.pop3Client().close();
    peer().end();
    return 0;
}
