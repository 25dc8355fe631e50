// Pop3Session: a minimal POP3 client (USER/PASS, CAPA, STLS, STAT, QUIT)
// for servers that accept mail only after a POP3 login, and the reading of a
// mailbox (LIST, UIDL, RETR, DELE) for what comes back after a mailing.
// Every operation blocks and returns a result code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/result_codes.h"

namespace tarnwick {

class Connection;

class Pop3Session {
public:
    Pop3Session();
    ~Pop3Session();
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // --- Settings (copied from the SMTP session) ---
    std::string host;
    uint16_t port = 110;
    int32_t timeout = 30000;   // longest wait for one reply line, milliseconds
    bool useSSL = false;       // TLS right after connect
    bool useStartTLS = false;  // STLS required (not offered or refused: 4); ignored with useSSL
    std::string userName;
    std::string password;
    // USER/PASS over a connection without TLS to a peer that is not this
    // machine: refused with rcPlainPassword (after QUIT) unless this is set.
    bool allowPlainPassword = false;

    // --- State after an operation ---
    std::string lastReply;                  // status line of the last reply
    std::vector<std::string> resultLines;   // multi-line body, or the text after the status word
    std::vector<std::string> capabilities;  // result lines of the last successful CAPA
    int32_t messageCount = 0;               // from STAT
    int32_t mailboxSize = 0;                // from STAT, bytes

    // Connect, greeting, CAPA, STLS when wanted, USER and PASS:
    // rcOk, or rcConnectError (connect/TLS), rcBadReply (greeting),
    // rcStartTlsError (STLS), rcAuthError (USER/PASS, then QUIT and close),
    // rcPlainPassword (no TLS to a remote peer and no allowPlainPassword).
    [[nodiscard]] ResultCode logon();
    // STAT: rcOk with messageCount and mailboxSize filled, else rcUnknown.
    [[nodiscard]] ResultCode stat();
    struct MessageInfo {
        int32_t number = 0;   // the message's number in this session
        int64_t size = 0;     // octets, from LIST
        std::string uid;      // from UIDL; empty when the server has no UIDL
    };
    // LIST and UIDL: the mailbox's messages, at most kMaxListedMessages (the
    // first ones; listTruncated says that more were listed and dropped);
    // rcOk, or rcBadReply when LIST fails. A server without UIDL leaves the
    // uids empty.
    [[nodiscard]] ResultCode listMessages(std::vector<MessageInfo>& messages);
    size_t listLimit = kMaxListedMessages;  // messages kept of a LIST
    bool listTruncated = false;             // the last LIST had more
    int64_t listedTotal = 0;                // messages the last LIST named
    // RETR: the message's lines joined with CR LF, dot-unstuffed; only CR LF
    // (or LF) ends a line, a bare CR is data. A message larger than
    // `maxBytes`, or with a line longer than the connection's limit, is read
    // to its final "." and dropped: rcFileTooLarge, and the conversation goes
    // on in step.
    [[nodiscard]] ResultCode retrieve(int32_t number, std::string& message, size_t maxBytes);
    // DELE: rcOk, or rcBadReply when the server refuses. The server removes
    // the message only after QUIT.
    [[nodiscard]] ResultCode deleteMessage(int32_t number);
    // Aborts a blocked read or write from another thread.
    void abort();

    // QUIT, then close: rcOk when the reply was positive, else rcDataError.
    ResultCode logout();
    // Closes the connection without QUIT.
    void close();

    // First capability whose upper-cased text begins with the upper-cased keyword.
    std::string findCapability(std::string_view keyword) const;
    bool isConnected() const;

    // A multi-line reply longer than this many lines fails the read.
    static constexpr size_t kMaxReplyLines = 1000;
    // LIST and UIDL name one message a line: a mailbox larger than this is
    // read in several visits (handled messages go away).
    static constexpr size_t kMaxListedMessages = 100000;

private:
    // A multi-line reply of more than maxLines lines fails, or with
    // dropBeyond is read to its end keeping the first maxLines.
    bool readReply(bool multiLine, size_t maxLines = kMaxReplyLines, bool dropBeyond = false);
    bool command(std::string_view line, bool multiLine, size_t maxLines = kMaxReplyLines, bool dropBeyond = false);
    size_t droppedLines_ = 0;
    bool capa();

    std::unique_ptr<Connection> conn_;
};

}  // namespace tarnwick
