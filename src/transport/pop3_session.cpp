#include "transport/pop3_session.h"

#include <charconv>

#include "transport/address_helpers.h"
#include "transport/connection.h"
#include "transport/mime_writer.h"
#include "transport/result_codes.h"

namespace tarnwick {

namespace {

// A decimal number filling the whole token; 0 when it is not one.
int32_t numberOrZero(std::string_view token) {
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || end != token.data() + token.size() || v < 0) return 0;
    return v;
}

}  // namespace

Pop3Session::Pop3Session() : conn_(std::make_unique<Connection>()) {}

Pop3Session::~Pop3Session() = default;

bool Pop3Session::isConnected() const { return conn_->isOpen(); }

void Pop3Session::close() { conn_->close(); }

std::string Pop3Session::findCapability(std::string_view keyword) const {
    return findCapabilityLine(capabilities, keyword);
}

bool Pop3Session::readReply(bool multiLine, size_t maxLines, bool dropBeyond) {
    resultLines.clear();
    lastReply.clear();
    droppedLines_ = 0;
    if (conn_->readLine(lastReply, timeout) != Connection::Status::Ok) return false;
    const bool positive = lastReply.rfind("+OK", 0) == 0;
    if (!positive) return false;
    if (!multiLine) {
        const size_t blank = lastReply.find(' ');
        if (blank != std::string::npos) resultLines.push_back(lastReply.substr(blank + 1));
        return true;
    }
    std::string line;
    while (true) {
        // A bare CR is data: only a line of its own, ended by CR LF, is the end.
        if (conn_->readDataLine(line, timeout) != Connection::Status::Ok) return false;
        if (line == ".") return true;
        if (resultLines.size() >= maxLines) {
            // An endless reply fails like a time-out instead of growing memory.
            if (!dropBeyond) return false;
            ++droppedLines_;
            continue;
        }
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        resultLines.push_back(line);
    }
}

bool Pop3Session::command(std::string_view line, bool multiLine, size_t maxLines, bool dropBeyond) {
    // A failed write shows as a failed reply read.
    conn_->writeLine(line, timeout);
    return readReply(multiLine, maxLines, dropBeyond);
}

bool Pop3Session::capa() {
    if (!command("CAPA", true)) return false;
    capabilities = resultLines;
    return true;
}

// Order of a login: connect (and TLS for implicit TLS), greeting "+OK",
// CAPA, STLS when wanted (then TLS and CAPA again), USER, PASS.
ResultCode Pop3Session::logon() {
    messageCount = 0;
    mailboxSize = 0;
    capabilities.clear();
    conn_->close();
    // A line break in a credential would smuggle a command of its own.
    if (hasLineBreakOrNul(userName) || hasLineBreakOrNul(password)) return rcAuthError;

    if (conn_->connect(host, port, timeout) != Connection::Status::Ok) return rcConnectError;
    if (useSSL && conn_->startTls(host, timeout) != Connection::Status::Ok) return rcConnectError;

    if (!readReply(false)) return rcBadReply;

    const bool hasCapa = capa();
    if (useStartTLS && !useSSL) {
        // TLS that was asked for is required: a server (or anyone on the path)
        // that hides or refuses STLS must not get the password in clear.
        if (!hasCapa || findCapability("STLS").empty() || !command("STLS", false)) {
            conn_->close();
            return rcStartTlsError;
        }
        // startTls discards whatever arrived before the handshake.
        if (conn_->startTls(host, timeout) != Connection::Status::Ok) {
            conn_->close();
            return rcStartTlsError;
        }
        // Only what the server says under TLS counts.
        capabilities.clear();
        capa();
    }

    if (!conn_->isTls() && !allowPlainPassword && !conn_->peerIsLoopback()) {
        logout();
        return rcPlainPassword;
    }
    // A refused login ends the conversation instead of leaving it open.
    if (!command("USER " + userName, false) || !command("PASS " + password, false)) {
        // The server's -ERR says why; the QUIT reply after it does not.
        std::string refusal = lastReply;
        logout();
        lastReply = std::move(refusal);
        return rcAuthError;
    }
    return rcOk;
}

ResultCode Pop3Session::stat() {
    if (!command("STAT", false)) return rcUnknown;
    std::string_view text = lastReply;
    text.remove_prefix(std::min<size_t>(4, text.size()));  // "+OK "
    const size_t blank = text.find(' ');
    messageCount = numberOrZero(text.substr(0, blank));
    if (blank == std::string_view::npos) {
        mailboxSize = 0;
    } else {
        std::string_view rest = text.substr(blank + 1);
        mailboxSize = numberOrZero(rest.substr(0, rest.find(' ')));
    }
    return rcOk;
}

// "n size" or "n uid" lines of LIST and UIDL.
namespace {
bool splitListLine(std::string_view line, int32_t& number, std::string_view& rest) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    number = numberOrZero(line.substr(0, blank));
    rest = line.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t end = rest.find(' ');
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return number > 0 && !rest.empty();
}
}  // namespace

ResultCode Pop3Session::listMessages(std::vector<MessageInfo>& messages) {
    messages.clear();
    listTruncated = false;
    listedTotal = 0;
    if (!command("LIST", true, listLimit, true)) return rcBadReply;
    listTruncated = droppedLines_ > 0;
    listedTotal = static_cast<int64_t>(resultLines.size() + droppedLines_);
    for (const std::string& line : resultLines) {
        int32_t number = 0;
        std::string_view size;
        if (!splitListLine(line, number, size)) continue;
        MessageInfo info;
        info.number = number;
        int64_t octets = 0;
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), octets);
        info.size = (ec == std::errc() && end == size.data() + size.size()) ? octets : -1;
        messages.push_back(info);
    }
    // UIDL is optional (RFC 1939): a "-ERR" means the numbers are all there
    // is; a list that breaks off leaves the conversation out of step.
    if (command("UIDL", true, listLimit, true)) {
        // Both lists come in ascending message numbers.
        size_t k = 0;
        for (const std::string& line : resultLines) {
            int32_t number = 0;
            std::string_view uid;
            if (!splitListLine(line, number, uid)) continue;
            while (k < messages.size() && messages[k].number < number) ++k;
            if (k < messages.size() && messages[k].number == number) messages[k].uid = std::string(uid);
        }
    } else if (!conn_->isOpen() || lastReply.rfind("-ERR", 0) != 0) {
        conn_->close();
        return rcBadReply;
    }
    return rcOk;
}

ResultCode Pop3Session::retrieve(int32_t number, std::string& message, size_t maxBytes) {
    message.clear();
    conn_->writeLine("RETR " + std::to_string(number), timeout);
    lastReply.clear();
    if (conn_->readLine(lastReply, timeout) != Connection::Status::Ok) return rcBadReply;
    if (lastReply.rfind("+OK", 0) != 0) return rcBadReply;
    std::string line;
    bool dropped = false;
    while (true) {
        const Connection::Status status = conn_->readDataLine(line, timeout);
        if (status == Connection::Status::LineTooLong) {
            // Read on to the end: the next reply must be the next command's.
            dropped = true;
            message.clear();
            continue;
        }
        if (status != Connection::Status::Ok) {
            message.clear();
            conn_->close();
            return rcBadReply;
        }
        if (line == ".") {
            if (!dropped) return rcOk;
            message.clear();
            return rcFileTooLarge;
        }
        if (dropped) continue;
        const std::string_view text = (!line.empty() && line[0] == '.') ? std::string_view(line).substr(1)
                                                                        : std::string_view(line);
        if (message.size() + text.size() + 2 > maxBytes) {
            dropped = true;
            message.clear();
            message.shrink_to_fit();
            continue;
        }
        message.append(text);
        message.append("\r\n");
    }
}

ResultCode Pop3Session::deleteMessage(int32_t number) {
    return command("DELE " + std::to_string(number), false) ? rcOk : rcBadReply;
}

void Pop3Session::abort() { conn_->abort(); }

ResultCode Pop3Session::logout() {
    const bool ok = command("QUIT", false);
    conn_->close();
    return ok ? rcOk : rcDataError;
}

}  // namespace tarnwick
