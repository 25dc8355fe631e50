/*
 * Reads vCards of versions 2.1, 3.0 and 4.0 and turns each into rows for a contact import.
 * LineReader joins folded lines, parseProperty splits a line into name, parameters and raw bytes,
 * and addProperty decodes the properties the import uses into the current VCard. readVCards drives
 * this and hands over a card when its END arrives; vcardRows then makes the rows. Control also
 * runs backwards: the VERSION line changes how LineReader joins the lines after it. Values stay
 * bytes until their parameters are known, because those name the encoding and charset.
 */
#include "importexport/vcard_reader.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

#include "base/translation.h"
#include "importexport/csv_reader.h"

namespace tarnwick {

namespace {

// The logical lines of the text: a physical line that starts with a blank
// continues the one before (RFC 6350 3.2: the CRLF and that one blank go;
// vCard 2.1 keeps the blank, as RFC 822 unfolding does). A quoted-printable
// value whose line ends in "=" goes on in the next line (a soft break).
class LineReader {
public:
    // Holds only a view, so the caller's bytes must outlive the reader.
    explicit LineReader(QByteArrayView bytes) : bytes_(bytes) {}

    // Set by readVCards between calls. The lines "FN:Ann" and " Lee" give "AnnLee" when false and
    // "Ann Lee" when true.
    bool keepFoldBlank = false;

    // The next logical line, or nothing at the end.
    std::optional<QByteArray> next() {
        if (pos_ >= bytes_.size()) return std::nullopt;
        QByteArray line = physical();
        for (;;) {
            // Tested before the fold below, so a blank that starts the line after a soft break is
            // kept as part of the value. An "=" at the very end of the data has nothing to join
            // and stays.
            if (isQuotedPrintable(line) && line.endsWith('=') && pos_ < bytes_.size()) {
                line.chop(1);
                line += physical();
                continue;
            }
            if (pos_ < bytes_.size() && (bytes_[pos_] == ' ' || bytes_[pos_] == '\t')) {
                QByteArray more = physical();
                line += keepFoldBlank ? more : more.mid(1);
                continue;
            }
            return line;
        }
    }

    // Where the next unread line starts, which serves as a measure of progress.
    qint64 offset() const { return pos_; }

private:
    // Takes one line without its ending, which may be CR LF, a lone CR or a lone LF. Callers make
    // sure that bytes are left, so each call moves pos_ forward and the loop in next() comes to an
    // end.
    QByteArray physical() {
        const qsizetype start = pos_;
        qsizetype end = start;
        while (end < bytes_.size() && bytes_[end] != '\r' && bytes_[end] != '\n') ++end;
        pos_ = end;
        if (pos_ < bytes_.size() && bytes_[pos_] == '\r') ++pos_;
        if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
        return bytes_.sliced(start, end - start).toByteArray();
    }

    // The name-and-parameters part names quoted-printable (2.1 writes it
    // bare or as ENCODING=QUOTED-PRINTABLE).
    static bool isQuotedPrintable(const QByteArray& line) {
        // Only the part before the colon counts. Base64 values often end in "=" as well, and
        // joining those with the next line would swallow another property.
        const qsizetype colon = line.indexOf(':');
        const QByteArrayView head = colon < 0 ? QByteArrayView(line) : QByteArrayView(line).first(colon);
        return head.toByteArray().toUpper().contains("QUOTED-PRINTABLE");
    }

    QByteArrayView bytes_;
    qsizetype pos_ = 0;
};

struct Property {
    QByteArray name;  // upper case, without a group
    std::vector<std::pair<QByteArray, QByteArray>> params;  // key upper case ("" for a bare 2.1 value)
    QByteArray value;
};

QByteArray unquote(QByteArray v) {
    // Quotes go only as a pair around the whole value; a lone one stays.
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) return v.mid(1, v.size() - 2);
    return v;
}

std::optional<Property> parseProperty(const QByteArray& line) {
    // The name and parameters end at the first colon outside a quoted
    // parameter value.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    // No colon, an empty name or a quote left open before the colon means the line is no property,
    // and the caller skips it.
    if (colon <= 0) return std::nullopt;
    Property p;
    p.value = line.mid(colon + 1);
    const QByteArray head = line.left(colon);
    QList<QByteArray> parts;
    QByteArray part;
    quoted = false;
    // Cuts at semicolons outside quotes. The quotes stay in the part for now, and unquote takes
    // them off parameter values later.
    for (const char c : head) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part;
    p.name = parts.first().trimmed().toUpper();
    // A group prefix only ties properties together, so "item1.EMAIL" is treated as "EMAIL".
    if (const qsizetype dot = p.name.lastIndexOf('.'); dot >= 0) p.name = p.name.mid(dot + 1);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray& param = parts[i];
        const qsizetype eq = param.indexOf('=');
        if (eq < 0)
            p.params.emplace_back(QByteArray(), param.trimmed().toUpper());
        else
            p.params.emplace_back(param.left(eq).trimmed().toUpper(), unquote(param.mid(eq + 1).trimmed()));
    }
    return p;
}

// The first parameter with that key wins, and a missing one gives an empty value. Keys are stored
// in upper case, so `key` must be too.
QByteArray param(const Property& p, const char* key) {
    for (const auto& [k, v] : p.params)
        if (k == key) return v;
    return {};
}

// Bare parameters are stored under an empty key and in upper case, so `value` must be given in
// upper case.
bool hasBare(const Property& p, const char* value) {
    for (const auto& [k, v] : p.params)
        if (k.isEmpty() && v == value) return true;
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "=41" becomes 4 * 16 + 1 = 65, the letter A. An "=" without two hex digits after it is copied as
// it stands, so a badly encoded value loses nothing.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size()) {
            const int hi = hexDigit(in[i + 1]);
            const int lo = hexDigit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// The value's bytes as text: its transfer encoding undone, then its charset
// (without one: UTF-8, or windows-1251 where the bytes are no UTF-8).
QString decodeValue(const Property& p) {
    // The order matters: the charset describes the bytes after decoding. "=C0" with
    // CHARSET=windows-1251 first becomes the byte C0 and then the Cyrillic capital A.
    QByteArray bytes = p.value;
    const QByteArray encoding = param(p, "ENCODING").toUpper();
    if (encoding == "QUOTED-PRINTABLE" || hasBare(p, "QUOTED-PRINTABLE"))
        bytes = decodeQuotedPrintable(bytes);
    else if (encoding == "B" || encoding == "BASE64" || hasBare(p, "BASE64"))
        bytes = QByteArray::fromBase64(bytes);
    const QByteArray charset = param(p, "CHARSET").toLower();
    if (charset == "windows-1251" || charset == "cp1251") return decodeWindows1251(bytes);
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        QStringDecoder decoder(charset.constData());
        // A charset that Qt does not know falls through to the guess below instead of losing the
        // value.
        if (decoder.isValid()) return decoder.decode(bytes);
    }
    return decodeCsvBytes(bytes);
}

// Splits a structured value at its unescaped semicolons and undoes the
// escapes of RFC 6350 3.4 in each part.
QStringList components(const QString& value) {
    QStringList out;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar e = value[++i];
            current += (e == u'n' || e == u'N') ? QChar(u'\n') : e;
        } else if (c == u';') {
            out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    out << current;
    for (QString& s : out) s = s.trimmed();
    return out;
}

// The same unescaping for a value that is one text: an unescaped semicolon is kept as an ordinary
// character.
QString single(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar e = value[++i];
            out += (e == u'n' || e == u'N') ? QChar(u'\n') : e;
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

// PREF=n (4.0), TYPE=pref (3.0) and a bare PREF (2.1) mark the preferred value.
int preference(const Property& p) {
    int best = 100;
    for (const auto& [k, v] : p.params) {
        if (k == "PREF") {
            bool ok = false;
            const int n = v.toInt(&ok);
            if (ok && n >= 1) best = std::min(best, n);
        } else if ((k == "TYPE" || k.isEmpty())) {
            for (const QByteArray& t : v.split(','))
                if (unquote(t.trimmed()).toUpper() == "PREF") best = std::min(best, 1);
        }
    }
    return best;
}

// A repeated FN, N or ORG replaces the earlier one, while addresses and phones add up in file
// order. Properties with other names are ignored.
void addProperty(VCard& card, const Property& p) {
    if (p.name == "FN") {
        card.formattedName = single(decodeValue(p));
    } else if (p.name == "N") {
        const QStringList parts = components(decodeValue(p));
        // value() gives an empty string for a part that is not there, so an N with only a family
        // name is fine.
        card.familyName = parts.value(0);
        card.givenName = parts.value(1);
    } else if (p.name == "ORG") {
        card.organisation = components(decodeValue(p)).value(0);
    } else if (p.name == "EMAIL") {
        QString text = single(decodeValue(p));
        if (text.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) text = text.mid(7);
        // Empty values are dropped here, so vcardRows can take a non-empty list to mean a usable
        // address.
        if (!text.isEmpty()) card.emails.push_back({text, preference(p)});
    } else if (p.name == "TEL") {
        QString text = single(decodeValue(p));
        if (text.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive)) text = text.mid(4);
        if (!text.isEmpty()) card.phones.push_back({text, preference(p)});
    }
}

// The strict comparison keeps the first of equals, so without any preference the file's order
// decides. Null for an empty list; otherwise the pointer is good only while the vector is
// unchanged.
const VCardValue* preferred(const std::vector<VCardValue>& values) {
    const VCardValue* best = nullptr;
    for (const VCardValue& v : values)
        if (!best || v.preference < best->preference) best = &v;
    return best;
}

}  // namespace

qint64 readVCards(QByteArrayView bytes, const std::function<bool(const VCard& card, qint64 offset)>& visit) {
    LineReader lines(bytes);
    qint64 cards = 0;
    int depth = 0;  // a 2.1 AGENT may hold a card of its own; only the outer one counts
    VCard card;
    while (const std::optional<QByteArray> line = lines.next()) {
        const QByteArray trimmed = line->trimmed();
        const QByteArray upper = trimmed.toUpper();
        if (upper == "BEGIN:VCARD") {
            // With a card inside a card the depth goes 1, 2, 1, 0: only the outer BEGIN resets the
            // card and only the outer END hands it over. An END without a BEGIN is ignored.
            if (depth++ == 0) {
                card = VCard{};
                lines.keepFoldBlank = false;
            }
            continue;
        }
        if (upper == "END:VCARD") {
            if (depth > 0 && --depth == 0) {
                ++cards;
                // The card that made the visitor stop is already in the count.
                if (!visit(card, lines.offset())) return cards;
            }
            continue;
        }
        // Skips both text outside any card and the lines of an inner card, whose name or address
        // would otherwise overwrite or join the outer one's.
        if (depth != 1) continue;
        const std::optional<Property> p = parseProperty(trimmed);
        if (!p) continue;
        // Takes effect from the following line, as this one has already been joined. The outer
        // BEGIN resets it, so a 2.1 card does not affect the next one in a mixed file.
        if (p->name == "VERSION") lines.keepFoldBlank = p->value.trimmed() == "2.1";
        addProperty(card, *p);
    }
    // A last card cut off before its END still counts.
    if (depth > 0) {
        ++cards;
        // The visitor's answer does not matter here, since nothing is left to read.
        visit(card, lines.offset());
    }
    return cards;
}

// The order must match the fields that vcardRows pushes.
QStringList vcardColumnTitles() {
    return {QStringLiteral("E-mail"), translate(QStringLiteral("Полное имя")), translate(QStringLiteral("Имя")),
            translate(QStringLiteral("Фамилия")), translate(QStringLiteral("Организация")),
            translate(QStringLiteral("Телефон"))};
}

// Appends to `rows` without clearing it. A card without an address still gives one row with that
// field empty; with two addresses it gives two rows if everyAddress is set, otherwise one with the
// preferred address. The other fields repeat in each row.
void vcardRows(const VCard& card, bool everyAddress, std::vector<QStringList>& rows) {
    QString name = card.formattedName;
    // Trimming removes the joining blank when either part of the name is missing.
    if (name.isEmpty()) name = (card.givenName + QLatin1Char(' ') + card.familyName).trimmed();
    const VCardValue* phone = preferred(card.phones);
    auto row = [&](const QString& email) {
        rows.push_back({email, name, card.givenName, card.familyName, card.organisation,
                        phone ? phone->text : QString()});
    };
    if (card.emails.empty()) {
        row(QString());
    } else if (everyAddress) {
        for (const VCardValue& e : card.emails) row(e.text);
    } else {
        row(preferred(card.emails)->text);
    }
}

}  // namespace tarnwick
