#include "transport/mime_encoding.h"

#include <algorithm>

namespace tarnwick {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void appendHexByte(std::string& out, unsigned char byte, HexCase hexCase) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto digit = [hexCase](char c) {
        return (hexCase == HexCase::lower && c >= 'A') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    out += digit(kHex[byte >> 4]);
    out += digit(kHex[byte & 15]);
}

void appendBase64(std::string& out, const uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t{p[i]} << 16;
        if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += (i + 1 < n) ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    appendBase64(out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return out;
}

void appendQuotedPrintable(std::string_view line, std::string& out) {
    // Written through a pointer into room for the worst case (every byte
    // encoded, a soft break every 25 of them), then cut to what was written.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const size_t base = out.size();
    out.resize(base + line.size() * 3 + (line.size() / 25 + 1) * 3 + 2);
    char* w = out.data() + base;
    size_t width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // Blanks at the end of a line would be dropped by relays: encoded there.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        const size_t need = literal ? 1 : 3;
        // Room for the soft break's "=" unless this is the line's last token.
        if (width + need > (last ? 76 : 75)) {
            *w++ = '=';
            *w++ = '\r';
            *w++ = '\n';
            width = 0;
        }
        if (literal) {
            *w++ = static_cast<char>(c);
        } else {
            *w++ = '=';
            *w++ = kHex[c >> 4];
            *w++ = kHex[c & 15];
        }
        width += need;
    }
    *w++ = '\r';
    *w++ = '\n';
    out.resize(static_cast<size_t>(w - out.data()));
}

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A quote or backslash inside a quoted string must be escaped, or a reader
// cuts the name short there.
std::string quotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::vector<std::string> utf8EncodedWords(std::string_view text) {
    constexpr size_t kWordChars = 75;
    const std::string prefix = "=?UTF-8?B?";
    const size_t maxBytes = (kWordChars - prefix.size() - 2) / 4 * 3;  // 45 bytes per word
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.size(), pos + maxBytes);
        // Back off to the start of a character (never split a UTF-8 sequence).
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        words.push_back(prefix + base64Encode(text.substr(pos, end - pos)) + "?=");
        pos = end;
    }
    return words;
}

std::string rfc2231Parameter(const std::string& param, std::string_view value) {
    std::vector<std::string> pieces;
    std::string piece = "UTF-8''";
    std::string token;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        token.clear();
        if (plain) {
            token += ch;
        } else {
            token += '%';
            appendHexByte(token, c);
        }
        // Keep "%XX" together and the line well under 78 characters.
        if (piece.size() + token.size() > 60) {
            pieces.push_back(piece);
            piece.clear();
        }
        piece += token;
    }
    pieces.push_back(piece);
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        out += ";\r\n " + param + "*" + std::to_string(i) + "*=" + pieces[i];
    }
    return out;
}

}  // namespace tarnwick
