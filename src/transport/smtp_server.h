// One outgoing server as the engine takes it: where it is, how to log in and
// how much to send through it. The settings become this in one place (the
// mailing's engineServer); the pool's record carries it and a session takes
// it whole (SmtpSession::useServer), so a new server setting is one field here.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

struct SmtpServer {
    std::string address;  // host; empty for the direct-delivery record
    uint16_t port = 25;
    std::string login;    // empty: no authentication
    std::string password;
    bool useTLS = false;  // STARTTLS
    bool useSSL = false;  // TLS from the first byte
    bool pop3AuthBeforeSMTP = false;
    // The login (SMTP AUTH, the POP3 login before sending) may go over a
    // connection without TLS to another machine: the operator said so.
    bool allowPlainPassword = false;
    int32_t threads = 0;
    // Relay only: entries a worker sends over one session before it ends it
    // (RSET between them); 1 or less opens a session per entry.
    int32_t messagesPerConnection = 1;
    // Relay only: messages the server takes in a clock hour and in the last
    // 24 hours; 0: no limit.
    int32_t maxPerHour = 0;
    int32_t maxPerDay = 0;
};

}  // namespace tarnwick
