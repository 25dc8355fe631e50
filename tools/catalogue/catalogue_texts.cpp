#include "catalogue_texts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace tarnwick::catalogue {

namespace {

bool hasCyrillic(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendCodePoint(QByteArray& out, char32_t code) {
    const char32_t one[] = {code};
    out += QString::fromUcs4(one, 1).toUtf8();
}

class Lexer {
public:
    explicit Lexer(const QByteArray& source) : s_(source) {}

    std::multimap<QString, int> run() {
        std::multimap<QString, int> found;
        while (i_ < s_.size()) {
            if (skipSpaceAndComments()) continue;
            const char c = s_[i_];
            if (c == '#' && atLineStart()) {
                skipLine();  // #include "x.h", #error: never operator texts
            } else if (literalStartsHere()) {
                const int line = line_;
                QByteArray text;
                while (literalStartsHere()) {
                    text += readLiteral();
                    const qsizetype mark = i_;
                    const int markLine = line_;
                    while (i_ < s_.size() && skipSpaceAndComments()) {}
                    if (!literalStartsHere()) {
                        i_ = mark;
                        line_ = markLine;
                        break;
                    }
                }
                const QString value = QString::fromUtf8(text);
                if (hasCyrillic(value) && !lineHasNotr(line)) found.emplace(value, line);
            } else if (c == '\'' && !digitSeparator()) {
                readQuoted('\'');
            } else {
                // An identifier as a whole, so that the u8/R of "tru8" or "fooR" is no prefix.
                if (isIdentChar(c)) {
                    while (i_ < s_.size() && isIdentChar(s_[i_]) && !literalStartsHere()) ++i_;
                } else {
                    ++i_;
                }
            }
        }
        return found;
    }

private:
    static bool isIdentChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    // The quote of 1'000 or 0xFF'FF, not the start of a character literal
    // (L'x', u8'x' and plain 'x' are).
    bool digitSeparator() const {
        qsizetype start = i_;
        while (start > 0 && isIdentChar(s_[start - 1])) --start;
        return start < i_ && s_[start] >= '0' && s_[start] <= '9';
    }

    bool atLineStart() const {
        for (qsizetype k = i_ - 1; k >= 0 && s_[k] != '\n'; --k)
            if (s_[k] != ' ' && s_[k] != '\t') return false;
        return true;
    }

    bool lineHasNotr(int line) const {
        // Lines are counted once more here; only for the rare literal with Cyrillic.
        int current = 1;
        qsizetype start = 0;
        for (qsizetype k = 0; k < s_.size() && current < line; ++k)
            if (s_[k] == '\n') { ++current; start = k + 1; }
        qsizetype end = s_.indexOf('\n', start);
        if (end < 0) end = s_.size();
        const QByteArray text = s_.mid(start, end - start);
        const qsizetype comment = text.indexOf("//");
        return comment >= 0 && text.indexOf("notr", comment) >= 0;
    }

    void advance() {
        if (s_[i_] == '\n') ++line_;
        ++i_;
    }

    void skipLine() {
        // Continuation lines belong to the directive.
        while (i_ < s_.size() && s_[i_] != '\n') {
            if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') advance();
            advance();
        }
    }

    bool skipSpaceAndComments() {
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            advance();
            return true;
        }
        if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
            while (i_ < s_.size() && s_[i_] != '\n') advance();
            return true;
        }
        if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
            i_ += 2;
            while (i_ < s_.size() && !(s_[i_] == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '/')) advance();
            i_ = std::min(i_ + 2, s_.size());
            return true;
        }
        return false;
    }

    // The length of the prefix (u8, u, U, L, with R) before a quote at i_, or -1.
    qsizetype prefixLength() const {
        if (i_ > 0 && isIdentChar(s_[i_ - 1])) return -1;
        static const char* const kPrefixes[] = {"u8R", "uR", "UR", "LR", "R", "u8", "u", "U", "L", ""};
        for (const char* prefix : kPrefixes) {
            const qsizetype n = qsizetype(std::strlen(prefix));
            if (s_.mid(i_, n) == prefix && i_ + n < s_.size() && s_[i_ + n] == '"') return n;
        }
        return -1;
    }

    bool literalStartsHere() const { return i_ < s_.size() && prefixLength() >= 0; }

    QByteArray readLiteral() {
        const qsizetype n = prefixLength();
        const bool raw = n > 0 && s_[i_ + n - 1] == 'R';
        i_ += n;
        if (!raw) return readQuoted('"');
        // R"delim( ... )delim"
        ++i_;
        const qsizetype open = s_.indexOf('(', i_);
        if (open < 0) { i_ = s_.size(); return {}; }
        const QByteArray close = ")" + s_.mid(i_, open - i_) + "\"";
        const qsizetype end = s_.indexOf(close, open + 1);
        const qsizetype stop = end < 0 ? s_.size() : end;
        QByteArray text = s_.mid(open + 1, stop - open - 1);
        while (i_ < std::min(stop + close.size(), s_.size())) advance();
        return text;
    }

    QByteArray readQuoted(char quote) {
        QByteArray out;
        ++i_;
        while (i_ < s_.size() && s_[i_] != quote) {
            if (s_[i_] == '\n') return out;  // unterminated: give up on it
            if (s_[i_] != '\\' || i_ + 1 >= s_.size()) {
                out += s_[i_++];
                continue;
            }
            const char e = s_[i_ + 1];
            i_ += 2;
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\n': ++line_; break;  // line continuation
            case 'x': {
                int value = 0;
                while (i_ < s_.size() && hexValue(s_[i_]) >= 0) value = value * 16 + hexValue(s_[i_++]);
                out += char(value);
                break;
            }
            case 'u':
            case 'U': {
                const int digits = e == 'u' ? 4 : 8;
                char32_t value = 0;
                for (int k = 0; k < digits && i_ < s_.size() && hexValue(s_[i_]) >= 0; ++k)
                    value = value * 16 + char32_t(hexValue(s_[i_++]));
                appendCodePoint(out, value);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
                        value = value * 8 + (s_[i_++] - '0');
                    out += char(value);
                } else {
                    out += e;  // \" \' \\ \?
                }
            }
        }
        if (i_ < s_.size()) ++i_;
        return out;
    }

    const QByteArray& s_;
    qsizetype i_ = 0;
    int line_ = 1;
};

QByteArray poQuoted(const QString& text) {
    QByteArray out;
    const QByteArray bytes = text.toUtf8();
    for (char c : bytes) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// A PO string, split after each line break as msgmerge writes it.
QByteArray poString(const char* keyword, const QString& text) {
    QByteArray out = keyword;
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() == 1 || (lines.size() == 2 && lines[1].isEmpty())) return out + " \"" + poQuoted(text) + "\"\n";
    out += " \"\"\n";
    for (int k = 0; k < lines.size(); ++k) {
        const bool last = k == lines.size() - 1;
        if (last && lines[k].isEmpty()) break;
        out += "\"" + poQuoted(lines[k] + (last ? QString() : QStringLiteral("\n"))) + "\"\n";
    }
    return out;
}

QString poUnquoted(const QByteArray& quoted) {
    QByteArray out;
    for (qsizetype k = 0; k < quoted.size(); ++k) {
        if (quoted[k] != '\\' || k + 1 >= quoted.size()) {
            out += quoted[k];
            continue;
        }
        const char e = quoted[++k];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += e;
        }
    }
    return QString::fromUtf8(out);
}

}  // namespace

std::multimap<QString, int> textsOfSource(const QByteArray& source) { return Lexer(source).run(); }

SourceTexts collectTexts(const QString& srcDir) {
    SourceTexts texts;
    const QDir root(QDir(srcDir).absolutePath());
    QStringList files;
    QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    const QString prefix = root.dirName() + QLatin1Char('/');
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString name = prefix + root.relativeFilePath(path);
        for (const auto& [text, line] : textsOfSource(file.readAll())) {
            auto& places = texts[text].places;
            auto [place, added] = places.emplace(name, line);
            if (!added) place->second = std::min(place->second, line);
        }
    }
    return texts;
}

QByteArray potOf(const SourceTexts& texts) {
    QByteArray out =
        "# The operator texts of Tarnwick: every Russian literal in src/.\n"
        "# Made by `make update-po`; do not edit, translate in po/<language>.po.\n"
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Project-Id-Version: tarnwick\\n\"\n"
        "\"Language: \\n\"\n"
        "\"MIME-Version: 1.0\\n\"\n"
        "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\"Content-Transfer-Encoding: 8bit\\n\"\n";
    for (const auto& [text, source] : texts) {
        out += "\n#:";
        int width = 2;
        for (const auto& place : source.places) {
            const QByteArray file = place.first.toUtf8();
            if (width + 1 + file.size() > 79 && width > 2) {
                out += "\n#:";
                width = 2;
            }
            out += " " + file;
            width += 1 + int(file.size());
        }
        out += "\n";
        out += poString("msgid", text);
        out += "msgstr \"\"\n";
    }
    return out;
}

std::vector<PoEntry> readPo(const QString& path, QString* error) {
    std::vector<PoEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr) *error = file.errorString();
        return entries;
    }
    PoEntry entry;
    bool fuzzy = false;
    QString* target = nullptr;  // the string the continuation lines add to
    bool seen = false;
    auto finish = [&] {
        if (seen && !entry.id.isEmpty()) entries.push_back(entry);
        entry = PoEntry{};
        seen = false;
        fuzzy = false;
        target = nullptr;
    };
    int lineNumber = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++lineNumber;
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        bool obsolete = false;
        if (line.startsWith("#~")) {
            obsolete = true;
            line = line.mid(2).trimmed();
        }
        if (line.isEmpty()) {
            finish();
            continue;
        }
        if (line.startsWith("#,")) {
            if (seen) finish();
            fuzzy = line.contains("fuzzy");
            continue;
        }
        if (line.startsWith('#')) {
            if (seen && target != nullptr && target == &entry.translation) finish();
            continue;
        }
        auto stringOf = [](const QByteArray& rest) {
            const qsizetype open = rest.indexOf('"');
            const qsizetype close = rest.lastIndexOf('"');
            return open >= 0 && close > open ? poUnquoted(rest.mid(open + 1, close - open - 1)) : QString();
        };
        if (line.startsWith("msgid ")) {
            if (seen) finish();
            seen = true;
            entry.fuzzy = fuzzy;
            entry.obsolete = obsolete;
            entry.line = lineNumber;
            entry.id = stringOf(line.mid(6));
            target = &entry.id;
        } else if (line.startsWith("msgstr ")) {
            entry.translation = stringOf(line.mid(7));
            target = &entry.translation;
        } else if (line.startsWith('"') && target != nullptr) {
            *target += stringOf(line);
        }
    }
    finish();
    return entries;
}

QStringList placeholdersOf(const QString& text) {
    QStringList found;
    static const QRegularExpression kPattern(
        QStringLiteral(R"(%L?\d{1,2}|%[-+ #0]*\d*(?:\.\d+)?(?:ll|l|h)?[sdiuxXfgc]|\(\([^()\s]{1,40}\)\)|</?([A-Za-z][A-Za-z0-9]*))"));
    for (auto it = kPattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        found << (match.capturedLength(1) > 0 ? QStringLiteral("<") + match.captured(1).toLower() : match.captured(0));
    }
    found.sort();
    static const QRegularExpression kAccelerator(QStringLiteral(R"((?<!&)&(?![&\s]|[a-z]+;|#\d+;))"));
    if (text.contains(kAccelerator)) found << QStringLiteral("&");
    int lead = 0;
    while (lead < text.size() && text[lead] == QLatin1Char('\n')) ++lead;
    int trail = 0;
    while (trail < text.size() && text[text.size() - 1 - trail] == QLatin1Char('\n')) ++trail;
    if (lead > 0) found << QStringLiteral("leading line breaks: %1").arg(lead);
    if (trail > 0) found << QStringLiteral("trailing line breaks: %1").arg(trail);
    return found;
}

}  // namespace tarnwick::catalogue
