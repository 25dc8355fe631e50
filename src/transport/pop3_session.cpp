#include "transport/pop3_session.h"

#include <charconv>

#include "transport/address_helpers.h"
#include "transport/connection.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {

// A decimal number filling the whole token; 0 when it is not one.
int32_t NumberOrZero(std::string_view token) {
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || end != token.data() + token.size() || v < 0) return 0;
    return v;
}

}  // namespace

Pop3Session::Pop3Session() : conn_(std::make_unique<Connection>()) {}

Pop3Session::~Pop3Session() = default;

bool Pop3Session::IsConnected() const { return conn_->isOpen(); }

void Pop3Session::Close() { conn_->close(); }

std::string Pop3Session::FindCapability(std::string_view keyword) const {
    return FindCapabilityLine(Capabilities, keyword);
}

bool Pop3Session::ReadReply(bool multiLine) {
    ResultLines.clear();
    LastReply.clear();
    if (conn_->readLine(LastReply, Timeout) != Connection::Status::Ok) return false;
    const bool positive = LastReply.rfind("+OK", 0) == 0;
    if (!positive) return false;
    if (!multiLine) {
        const size_t blank = LastReply.find(' ');
        if (blank != std::string::npos) ResultLines.push_back(LastReply.substr(blank + 1));
        return true;
    }
    std::string line;
    while (true) {
        if (conn_->readLine(line, Timeout) != Connection::Status::Ok) return false;
        if (line == ".") return true;
        // An endless reply fails like a time-out instead of growing memory.
        if (ResultLines.size() >= kMaxReplyLines) return false;
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        ResultLines.push_back(line);
    }
}

bool Pop3Session::Command(std::string_view line, bool multiLine) {
    // A failed write shows as a failed reply read.
    conn_->writeLine(line, Timeout);
    return ReadReply(multiLine);
}

bool Pop3Session::Capa() {
    if (!Command("CAPA", true)) return false;
    Capabilities = ResultLines;
    return true;
}

// Order of a login: connect (and TLS for implicit TLS), greeting "+OK",
// CAPA, STLS when wanted (then TLS and CAPA again), USER, PASS.
int Pop3Session::Logon() {
    MessageCount = 0;
    MailboxSize = 0;
    Capabilities.clear();
    conn_->close();
    // A line break in a credential would smuggle a command of its own.
    if (HasLineBreakOrNul(UserName) || HasLineBreakOrNul(Password)) return rcAuthError;

    if (conn_->connect(Host, Port, Timeout) != Connection::Status::Ok) return rcConnectError;
    if (UseSSL && conn_->startTls(Host, Timeout) != Connection::Status::Ok) return rcConnectError;

    if (!ReadReply(false)) return rcBadReply;

    const bool capa = Capa();
    if (UseStartTLS && !UseSSL) {
        // TLS that was asked for is required: a server (or anyone on the path)
        // that hides or refuses STLS must not get the password in clear.
        if (!capa || FindCapability("STLS").empty() || !Command("STLS", false)) {
            conn_->close();
            return rcStartTlsError;
        }
        // startTls discards whatever arrived before the handshake.
        if (conn_->startTls(Host, Timeout) != Connection::Status::Ok) {
            conn_->close();
            return rcStartTlsError;
        }
        // Only what the server says under TLS counts.
        Capabilities.clear();
        Capa();
    }

    // A refused login ends the conversation instead of leaving it open.
    if (!Command("USER " + UserName, false) || !Command("PASS " + Password, false)) {
        Logout();
        return rcAuthError;
    }
    return rcOk;
}

int Pop3Session::Stat() {
    if (!Command("STAT", false)) return rcUnknown;
    std::string_view text = LastReply;
    text.remove_prefix(std::min<size_t>(4, text.size()));  // "+OK "
    const size_t blank = text.find(' ');
    MessageCount = NumberOrZero(text.substr(0, blank));
    if (blank == std::string_view::npos) {
        MailboxSize = 0;
    } else {
        std::string_view rest = text.substr(blank + 1);
        MailboxSize = NumberOrZero(rest.substr(0, rest.find(' ')));
    }
    return rcOk;
}

int Pop3Session::Logout() {
    const bool ok = Command("QUIT", false);
    conn_->close();
    return ok ? rcOk : rcDataError;
}

}  // namespace tarnwick
