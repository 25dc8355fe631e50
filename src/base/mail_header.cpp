#include "base/mail_header.h"

#include <QStringList>

#include <array>

namespace tarnwick {

namespace {

// Code points of the bytes 0x80..0xBF of windows-1251 (0x98 is unassigned);
// 0xC0..0xFF are U+0410..U+044F in order, below 0x80 it is ASCII.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

}  // namespace

std::optional<char> windows1251UpperByte(char16_t c) {
    if (c < 0x80) return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
    if (c == 0xFFFD) return std::nullopt;
    for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
        if (kHighHalf[i] == c) return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

std::optional<QByteArray> toWindows1251(const QString& text) {
    // One byte per UTF-16 unit: written in place, not appended one at a time.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::optional<char> b = windows1251Byte(in[i]);
        if (!b) return std::nullopt;
        out[i] = *b;
    }
    return bytes;
}

QString fromWindows1251(QByteArrayView bytes, char16_t unassigned) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // char may be signed, and a byte such as 0xC0 would then be negative and pass for ASCII.
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u < 0x80) out[i] = QChar(u);
        else if (u >= 0xC0) out[i] = QChar(char16_t(0x0410 + (u - 0xC0)));
        else if (u == 0x98) out[i] = QChar(unassigned);
        else out[i] = QChar(kHighHalf[u - 0x80]);
    }
    return text;
}

namespace {

// Encoded words of at most 75 characters (RFC 2047), each holding whole
// characters, separated by blanks; a reader joins them without the blanks.
QString encodedWords(const QString& text, const QString& charset, bool utf8) {
    const QString prefix = QStringLiteral("=?") + charset + QStringLiteral("?B?");
    // Base64 makes 4 characters of 3 bytes, and 2 go to the closing "?=". For windows-1251 the
    // prefix has 17 characters: (75 - 17 - 2) / 4 * 3 = 42 bytes, which fill exactly 75. For utf-8
    // it has 10, which gives 45 bytes and 72 characters.
    const qsizetype maxBytes = (75 - prefix.size() - 2) / 4 * 3;
    QStringList words;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty()) return;
        words << prefix + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?=");
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character: never split between its halves.
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString character = text.mid(i, n);
        // The optional holds a value here: encodeHeaderWord asks for windows-1251 only after the
        // whole text has converted.
        const QByteArray bytes = utf8 ? character.toUtf8() : *toWindows1251(character);
        // The word is closed before a character that would overflow it, so each word decodes by
        // itself.
        if (chunk.size() + bytes.size() > maxBytes) flush();
        chunk += bytes;
        i += n - 1;
    }
    flush();
    return words.join(QLatin1Char(' '));
}

}  // namespace

namespace {

// Printable ASCII that no reader could take for an encoded word (RFC 2047
// is only for what ASCII cannot say); in a phrase also without specials.
bool isPlainAscii(const QString& text, bool phrase) {
    if (text.contains(QLatin1String("=?")) || text.contains(QLatin1String("?="))) return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
        if (phrase && QStringView(u"()<>[]:;@\\,.\"").contains(c)) return false;
    }
    return true;
}

QString encodeTrimmed(const QString& trimmed) {
    if (toWindows1251(trimmed)) return encodedWords(trimmed, QStringLiteral("windows-1251"), false);
    // A character windows-1251 cannot carry would become "?": say it in UTF-8.
    return encodedWords(trimmed, QStringLiteral("utf-8"), true);
}

}  // namespace

QString encodeHeaderWord(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    if (isPlainAscii(trimmed, true)) return trimmed;
    return encodeTrimmed(trimmed);
}

QString encodeHeaderText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    if (isPlainAscii(trimmed, false)) return trimmed;
    return encodeTrimmed(trimmed);
}

QString formatAddress(const QString& address, const QString& name) {
    const QString a = address.trimmed();
    if (a.isEmpty()) return QString();
    const QString n = name.trimmed();
    if (n.isEmpty()) return a;
    return n + " <" + a + ">";
}

QString extractAddress(const QString& line) {
    QString text = line;
    const qsizetype last = text.lastIndexOf('>');
    const qsizetype first = text.indexOf('<');
    // With no ">" last is -1 and the test fails, so a line without a proper pair of brackets is
    // kept whole.
    if (first >= 0 && first < last) text = text.mid(first + 1, last - first - 1);

    // Comments in parentheses may nest; a backslash escapes the next character.
    for (qsizetype open = text.indexOf('('); open >= 0; open = text.indexOf('(')) {
        int depth = 0;
        // A comment that is never closed runs to the end of the text.
        qsizetype end = text.size();
        for (qsizetype i = open; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == '\\') {
                ++i;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                end = i + 1;
                break;
            }
        }
        text.remove(open, end - open);
    }
    text.remove(' ');
    return text;
}

}  // namespace tarnwick
