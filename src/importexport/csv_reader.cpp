/*
 * Turns the bytes of a CSV file into decoded lines and cuts a line into fields, with small guesses
 * about separator, address text and blank lines. The file walker settles on one encoding for the
 * whole file, decodes it and hands the text to the line walker, which passes views to a callback
 * that can stop the run. Lines are cut before quotes are looked at, so a quoted field cannot span
 * two lines. Separator detection and field splitting share one search for the closing quote.
 * Nothing is kept between calls, and the views handed out borrow the caller's or the walker's
 * buffers.
 */
#include "importexport/csv_reader.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include "base/mail_header.h"

namespace tarnwick {

namespace {

bool isSeparator(QChar c) { return c == u',' || c == u';'; }

// The index of the quote that closes a quoted field opening at `open` (a
// doubled quote inside is text); -1 when it is never closed.
qsizetype findClosingQuote(QStringView line, qsizetype open) {
    const qsizetype n = line.size();
    for (qsizetype i = open + 1; i < n; ++i) {
        if (line[i] != u'"') continue;
        // Both quotes of a pair are stepped over together, so the second is not taken for the end:
        // in "a""b" the quotes at 2 and 3 are skipped and 5 is returned.
        if (i + 1 < n && line[i + 1] == u'"') {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// ASCII letters, digits, hyphen and underscore; a plus sign or a Cyrillic letter makes the whole
// address fail in isEmailText.
bool isAtomChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
           u == u'_';
}

// One or more atoms joined by single dots.
bool isDottedAtoms(QStringView part) {
    if (part.isEmpty()) return false;
    // True at the start and after each dot, which rejects a leading dot, a double dot and, through
    // the final return, a trailing one.
    bool needAtomChar = true;
    for (const QChar c : part) {
        if (c == u'.') {
            if (needAtomChar) return false;
            needAtomChar = true;
        } else if (isAtomChar(c)) {
            needAtomChar = false;
        } else {
            return false;
        }
    }
    return !needAtomChar;
}

}  // namespace

QString decodeWindows1251(QByteArrayView bytes) {
    // 0x98 is unassigned; the C1 control of the same number keeps the byte.
    return fromWindows1251(bytes, u'\x98');
}

// A byte order mark decides first, then strict UTF-8, and Windows-1251 takes whatever is left.
// Pure ASCII and empty input are therefore reported as Utf8.
QString decodeCsvBytes(const QByteArray& bytes, CsvEncoding* detected) {
    auto report = [detected](CsvEncoding e) {
        if (detected) *detected = e;
    };
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        report(CsvEncoding::Utf8Bom);
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        return decoder.decode(QByteArrayView(bytes).sliced(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        report(CsvEncoding::Utf16Le);
        QStringDecoder decoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        return decoder.decode(QByteArrayView(bytes).sliced(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        report(CsvEncoding::Utf16Be);
        QStringDecoder decoder(QStringConverter::Utf16BE, QStringConverter::Flag::Stateless);
        return decoder.decode(QByteArrayView(bytes).sliced(2));
    }
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being held back for a next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion runs when the result is assigned to the QString, so hasError() has to be
    // asked after this line.
    QString text = decoder.decode(bytes);
    if (!decoder.hasError()) {
        report(CsvEncoding::Utf8);
        return text;
    }
    report(CsvEncoding::Windows1251);
    return decodeWindows1251(bytes);
}

// Returns false only when the file cannot be opened or read; an empty file and a run stopped by
// `visit` both give true. Each line view is valid only during its call, and `offset` is the end of
// the decoded piece holding the line, not of the line itself.
bool forEachCsvFileLine(const QString& path,
                        const std::function<bool(QStringView line, qint64 offset, qint64 size)>& visit,
                        std::optional<CsvEncoding> encoding) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    QByteArray owned;
    const char* data = nullptr;
    if (size > 0) {
        // The mapping lasts as long as `file`, and `owned` holds the bytes when mapping fails;
        // both outlive the view taken below.
        if (uchar* mapped = file.map(0, size)) {
            data = reinterpret_cast<const char*>(mapped);
        } else {
            owned = file.readAll();
            if (file.error() != QFileDevice::NoError) return false;
            data = owned.constData();
        }
    }
    const QByteArrayView bytes(data, data ? file.size() : 0);
    const qint64 total = bytes.size();
    // A given encoding overrides the marks in the file; without one, only a mark leads to UTF-16.
    const bool utf16 = encoding ? *encoding == CsvEncoding::Utf16Le || *encoding == CsvEncoding::Utf16Be
                                : bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (utf16) {
        // UTF-16 is rare in the wild: decoded whole.
        QString text;
        if (encoding) {
            const bool le = *encoding == CsvEncoding::Utf16Le;
            // The mark is dropped only if it matches the requested byte order.
            const qsizetype mark = bytes.startsWith(le ? "\xFF\xFE" : "\xFE\xFF") ? 2 : 0;
            QStringDecoder decoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                                   QStringConverter::Flag::Stateless);
            text = decoder.decode(bytes.sliced(mark));
        } else {
            text = decodeCsvBytes(bytes.toByteArray());
        }
        bool go = true;
        forEachCsvLine(text, [&](QStringView line) { return go = visit(line, total, total); });
        return true;
    }
    const bool bom = bytes.startsWith("\xEF\xBB\xBF") && (!encoding || *encoding != CsvEncoding::Windows1251);
    qint64 start = bom ? 3 : 0;
    // Validity is tested over the whole file, not per chunk: one invalid byte near the end makes
    // every line Windows-1251, so the encoding cannot change midway.
    const bool utf8 = encoding ? *encoding != CsvEncoding::Windows1251 : bom || bytes.isValidUtf8();
    constexpr qint64 kChunk = 1 << 20;
    QString chunk;
    while (start < total) {
        // A chunk ends right after a line end (CR and LF are single bytes in
        // both encodings), so no line is cut in two.
        qint64 end = std::min(total, start + kChunk);
        while (end < total && bytes[end - 1] != '\n' && bytes[end - 1] != '\r') ++end;
        // A CR LF pair stays in one chunk; otherwise the next chunk would begin with the LF and
        // yield an extra empty line.
        if (end < total && bytes[end - 1] == '\r' && bytes[end] == '\n') ++end;
        const QByteArrayView piece = bytes.sliced(start, end - start);
        chunk = utf8 ? QString::fromUtf8(piece) : decodeWindows1251(piece);
        bool go = true;
        forEachCsvLine(chunk, [&](QStringView line) { return go = visit(line, end, total); });
        if (!go) break;
        start = end;
    }
    return true;
}

// CR, LF and CR LF each end a line. A line end at the very end adds no empty line: "a\n\nb\n"
// gives "a", "" and "b".
void forEachCsvLine(QStringView text, const std::function<bool(QStringView)>& visit) {
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            if (!visit(text.sliced(start, i - start))) return;
            i += (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) visit(text.sliced(start));
}

// A negative `maxLines` means no limit.
QStringList splitCsvLines(QStringView text, qsizetype maxLines) {
    QStringList lines;
    forEachCsvLine(text, [&](QStringView line) {
        lines.append(line.toString());
        return maxLines < 0 || lines.size() < maxLines;
    });
    return lines;
}

// Counts separators outside quoted fields; the more frequent wins and a tie goes to the comma. In
// "a;b,c" the semicolon leads first, but the counts end 1 to 1, so the comma is returned.
QChar detectSeparator(QStringView line) {
    int commas = 0;
    int semicolons = 0;
    QChar favourite = u',';
    const qsizetype n = line.size();
    bool fieldStart = true;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (fieldStart && c == u'"') {
            const qsizetype close = findClosingQuote(line, i);
            if (close >= 0) {
                if (close + 1 == n) break;
                if (isSeparator(line[close + 1])) {
                    // Resumes on the separator itself, so that the next round counts it.
                    i = close + 1;
                    fieldStart = false;
                    continue;
                }
            }
            // Not a quoted field: the quote is an ordinary character.
            fieldStart = false;
            ++i;
            continue;
        }
        fieldStart = false;
        if (isSeparator(c)) {
            int& counter = c == u',' ? commas : semicolons;
            ++counter;
            const int favouriteCount = favourite == u',' ? commas : semicolons;
            if (counter > favouriteCount) favourite = c;
            fieldStart = true;
        }
        ++i;
    }
    if (favourite == u';' && commas == semicolons) favourite = u',';
    return favourite;
}

// Unquoted fields are views into `line`, quoted ones into `scratch`, so both must stay alive and
// unchanged while `fields` is used. An empty line gives one empty field, and a trailing separator
// gives an empty last field.
void splitCsvLineViews(QStringView line, QChar separator, std::vector<QStringView>& fields,
                       std::vector<QChar>& scratch) {
    fields.clear();
    scratch.clear();
    // Quoted text is never longer than the line: views into it stay valid.
    scratch.reserve(static_cast<size_t>(line.size()));
    const qsizetype n = line.size();
    // The line is walked as if one separator were appended to it.
    qsizetype i = 0;
    for (;;) {
        if (i < n && line[i] == u'"') {
            const qsizetype close = findClosingQuote(line, i);
            // A closing quote counts only before a separator or the line's end: with a comma,
            // "a"b,c gives the fields "a"b, quotes kept, and c.
            if (close >= 0 && (close + 1 == n || line[close + 1] == separator)) {
                const size_t begin = scratch.size();
                for (qsizetype k = i + 1; k < close; ++k) {
                    scratch.push_back(line[k]);
                    if (line[k] == u'"') ++k;  // the second of a doubled quote
                }
                fields.emplace_back(scratch.data() + begin, static_cast<qsizetype>(scratch.size() - begin));
                // Without this return `i` would pass the end of the line and the slice below would
                // be out of range.
                if (close + 1 == n) return;
                i = close + 2;
                continue;
            }
            // Not a quoted field: the quote is data, the field runs to the next separator.
        }
        const qsizetype end = line.indexOf(separator, i);
        if (end < 0) {
            fields.push_back(line.sliced(i));
            return;
        }
        fields.push_back(line.sliced(i, end - i));
        i = end + 1;
    }
}

// Copies the fields, so the result does not depend on `line` or the local scratch buffer.
QStringList splitCsvLine(QStringView line, QChar separator) {
    std::vector<QStringView> views;
    std::vector<QChar> scratch;
    splitCsvLineViews(line, separator, views, scratch);
    QStringList fields;
    fields.reserve(static_cast<qsizetype>(views.size()));
    for (const QStringView view : views) fields.append(view.toString());
    return fields;
}

// Needs exactly one @ with dotted atoms on both sides. The domain may lack a dot, so a@b passes,
// while surrounding spaces make it fail.
bool isEmailText(QStringView field) {
    const qsizetype at = field.indexOf(u'@');
    if (at < 0 || field.indexOf(u'@', at + 1) >= 0) return false;
    return isDottedAtoms(field.first(at)) && isDottedAtoms(field.sliced(at + 1));
}

// Spaces, tabs and other control characters count as blank, as does an empty line; a line of
// separators alone does not.
bool isBlankCsvLine(QStringView line) {
    for (const QChar c : line)
        if (c.unicode() > u' ') return false;
    return true;
}

}  // namespace tarnwick
