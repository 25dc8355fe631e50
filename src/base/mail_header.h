// Mail header helpers: encoded words, address lines, bare addresses, and the
// windows-1251 code page the messages are written in. Safe on any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tarnwick {

// The windows-1251 bytes of text, or nothing when a character has no place in
// that code page.
std::optional<QByteArray> toWindows1251(const QString& text);
// The same for one UTF-16 unit: ASCII and the Russian letters inline, the
// rest of the code page's upper half looked up.
std::optional<char> windows1251UpperByte(char16_t c);
inline std::optional<char> windows1251Byte(char16_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    return windows1251UpperByte(c);
}
// The text of windows-1251 bytes; the one unassigned byte, 0x98, becomes
// `unassigned` (a reader that must lose no byte passes U+0098).
QString fromWindows1251(QByteArrayView bytes, char16_t unassigned = u'\xFFFD');

// The trimmed text of a display name (a phrase, RFC 5322) as it goes into an
// address line: plain ASCII without a character that means something there
// (specials, RFC 5322 3.2.3) as it is; otherwise RFC 2047 encoded words,
// windows-1251 when every character fits, else UTF-8 so that nothing is lost.
// A long text gives several words of at most 75 characters, separated by
// blanks, where the header may be folded. Blank gives "".
QString encodeHeaderWord(const QString& text);
// The same for an unstructured header (Subject): any plain ASCII text goes
// out as it is, unless it would read as an encoded word.
QString encodeHeaderText(const QString& text);

// "name <address>", the bare address when the name is blank, "" when the
// address is blank; both trimmed. The name is used as given (not encoded).
QString formatAddress(const QString& address, const QString& name);

// The bare address of an address line: the part in angle brackets, without
// parenthesised comments and without spaces.
QString extractAddress(const QString& line);

}  // namespace tarnwick
