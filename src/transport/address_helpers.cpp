/*
 * Classifies and rewrites short text for the mail transport: numeric addresses, trimmed strings,
 * ASCII case, reply lines and e-mail addresses. The functions keep no state, and those that return
 * text return their own copy, so a result outlives the view it came from. Case folding is done by
 * byte range and not by locale, and bytes outside ASCII pass unchanged. The prefix test builds on
 * the equality test, and the capability search builds on the prefix test.
 */
#include "transport/address_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tarnwick {

bool isLoopbackAddress(std::string_view numericAddress) {
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string text(numericAddress);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string trimChars(bool trimLeft, bool trimRight, std::string_view set, std::string_view text) {
    if (set.empty()) return std::string(text);
    if (trimLeft) {
        while (!text.empty() && set.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    }
    if (trimRight) {
        while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    }
    return std::string(text);
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // Equal sizes are what keep b[i] within range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string findCapabilityLine(const std::vector<std::string>& lines, std::string_view keyword) {
    for (const std::string& line : lines) {
        if (startsWithNoCase(line, keyword)) return line;
    }
    return {};
}

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool localChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '-' || c == '+'; }
bool domainChar(char c) { return isAsciiAlnum(c) || c == '-'; }

// Every dot-separated piece of `part` is non-empty and made of accepted
// characters; `pieces` gets their number.
template <typename Accept>
bool piecesPass(std::string_view part, Accept accept, int& pieces) {
    // An empty part still counts as one piece and fails as empty; "a..b" fails at its second
    // piece.
    pieces = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = part.find('.', start);
        const std::string_view piece =
            part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++pieces;
        if (piece.empty()) return false;
        for (char c : piece) {
            if (!accept(c)) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

bool isValidEmail(std::string_view address) {
    const size_t at = address.find('@');
    if (at == std::string_view::npos) return false;
    int localPieces = 0;
    int domainPieces = 0;
    // A second "@" lands in the domain, where it is not an accepted character.
    return piecesPass(address.substr(0, at), localChar, localPieces) &&
           piecesPass(address.substr(at + 1), domainChar, domainPieces) && domainPieces >= 2;
}

std::string extractEnvelopeAddress(std::string_view text) {
    const size_t lt = text.find('<');
    if (lt != std::string_view::npos) text.remove_prefix(lt + 1);
    const size_t gt = text.find('>');
    if (gt != std::string_view::npos) text = text.substr(0, gt);
    // Without the unsigned cast, UTF-8 bytes would be negative where char is signed and would be
    // trimmed as blanks.
    auto blankOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; };
    size_t b = 0, e = text.size();
    while (b < e && blankOrControl(text[b])) ++b;
    while (e > b && blankOrControl(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace tarnwick
