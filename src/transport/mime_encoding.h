// The encodings a message's parts and header words are written in: base64,
// quoted-printable (RFC 2045), encoded words (RFC 2047) and parameter values
// (RFC 2231). Plain byte work, no knowledge of the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class HexCase { upper, lower };

// Appends the two hex digits of `byte` (RFC 2045 and RFC 2231 write them in upper case).
void appendHexByte(std::string& out, unsigned char byte, HexCase hexCase = HexCase::upper);

// Standard base64 with "=" padding, without line breaks.
std::string base64Encode(std::string_view bytes);
// The same, appended to `out`.
void appendBase64(std::string& out, const uint8_t* bytes, size_t size);

// One line in quoted-printable: lines of at most 76 characters with soft
// breaks ("=" at the end) between them, the last ended by CR LF.
void appendQuotedPrintable(std::string_view line, std::string& out);

// True when every byte is below 0x80.
bool isAscii(std::string_view s);

// A name as the quoted value of a name= or filename= parameter, with its
// quotes and backslashes escaped.
std::string quotedName(const std::string& name);

// A UTF-8 text as RFC 2047 encoded words of at most 75 characters, each
// holding whole characters.
std::vector<std::string> utf8EncodedWords(std::string_view text);

// A UTF-8 value as RFC 2231 parameters `param*0*=UTF-8''...`, in pieces
// short enough for a line, each on its own folded line (";\r\n param*N*=").
std::string rfc2231Parameter(const std::string& param, std::string_view value);

}  // namespace tarnwick
