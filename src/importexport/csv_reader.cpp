#include "importexport/csv_reader.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace tarnwick {

namespace {

// windows-1251, bytes 0x80..0xFF. 0x98 is unassigned; it maps to the C1
// control of the same number so that no byte is lost.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

bool IsSeparator(QChar c) { return c == u',' || c == u';'; }

// The index of the quote that closes a quoted field opening at `open` (a
// doubled quote inside is text); -1 when it is never closed.
qsizetype FindClosingQuote(QStringView line, qsizetype open) {
    const qsizetype n = line.size();
    for (qsizetype i = open + 1; i < n; ++i) {
        if (line[i] != u'"') continue;
        if (i + 1 < n && line[i + 1] == u'"') {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

bool IsAtomChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
           u == u'_';
}

// One or more atoms joined by single dots.
bool IsDottedAtoms(QStringView part) {
    if (part.isEmpty()) return false;
    bool needAtomChar = true;
    for (const QChar c : part) {
        if (c == u'.') {
            if (needAtomChar) return false;
            needAtomChar = true;
        } else if (IsAtomChar(c)) {
            needAtomChar = false;
        } else {
            return false;
        }
    }
    return !needAtomChar;
}

}  // namespace

QString DecodeWindows1251(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = b < 0x80 ? QChar(b) : QChar(kCp1251High[b - 0x80]);
    }
    return text;
}

QString DecodeCsvBytes(const QByteArray& bytes, CsvEncoding* detected) {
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
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError()) {
        report(CsvEncoding::Utf8);
        return text;
    }
    report(CsvEncoding::Windows1251);
    return DecodeWindows1251(bytes);
}

bool ForEachCsvFileLine(const QString& path,
                        const std::function<bool(QStringView line, qint64 offset, qint64 size)>& visit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    QByteArray owned;
    const char* data = nullptr;
    if (size > 0) {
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
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-16 is rare in the wild: decoded whole.
        const QString text = DecodeCsvBytes(bytes.toByteArray());
        bool go = true;
        ForEachCsvLine(text, [&](QStringView line) { return go = visit(line, total, total); });
        return true;
    }
    qint64 start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const bool utf8 = start == 3 || bytes.isValidUtf8();
    constexpr qint64 kChunk = 1 << 20;
    QString chunk;
    while (start < total) {
        // A chunk ends right after a line end (CR and LF are single bytes in
        // both encodings), so no line is cut in two.
        qint64 end = std::min(total, start + kChunk);
        while (end < total && bytes[end - 1] != '\n' && bytes[end - 1] != '\r') ++end;
        if (end < total && bytes[end - 1] == '\r' && bytes[end] == '\n') ++end;
        const QByteArrayView piece = bytes.sliced(start, end - start);
        chunk = utf8 ? QString::fromUtf8(piece) : DecodeWindows1251(piece.toByteArray());
        bool go = true;
        ForEachCsvLine(chunk, [&](QStringView line) { return go = visit(line, end, total); });
        if (!go) break;
        start = end;
    }
    return true;
}

void ForEachCsvLine(QStringView text, const std::function<bool(QStringView)>& visit) {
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

QStringList SplitCsvLines(QStringView text, qsizetype maxLines) {
    QStringList lines;
    ForEachCsvLine(text, [&](QStringView line) {
        lines.append(line.toString());
        return maxLines < 0 || lines.size() < maxLines;
    });
    return lines;
}

QChar DetectSeparator(QStringView line) {
    int commas = 0;
    int semicolons = 0;
    QChar favourite = u',';
    const qsizetype n = line.size();
    bool fieldStart = true;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (fieldStart && c == u'"') {
            const qsizetype close = FindClosingQuote(line, i);
            if (close >= 0) {
                if (close + 1 == n) break;
                if (IsSeparator(line[close + 1])) {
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
        if (IsSeparator(c)) {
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

void SplitCsvLineViews(QStringView line, QChar separator, std::vector<QStringView>& fields,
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
            const qsizetype close = FindClosingQuote(line, i);
            if (close >= 0 && (close + 1 == n || line[close + 1] == separator)) {
                const size_t begin = scratch.size();
                for (qsizetype k = i + 1; k < close; ++k) {
                    scratch.push_back(line[k]);
                    if (line[k] == u'"') ++k;  // the second of a doubled quote
                }
                fields.emplace_back(scratch.data() + begin, static_cast<qsizetype>(scratch.size() - begin));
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

QStringList SplitCsvLine(QStringView line, QChar separator) {
    std::vector<QStringView> views;
    std::vector<QChar> scratch;
    SplitCsvLineViews(line, separator, views, scratch);
    QStringList fields;
    fields.reserve(static_cast<qsizetype>(views.size()));
    for (const QStringView view : views) fields.append(view.toString());
    return fields;
}

bool IsEmailText(QStringView field) {
    const qsizetype at = field.indexOf(u'@');
    if (at < 0 || field.indexOf(u'@', at + 1) >= 0) return false;
    return IsDottedAtoms(field.first(at)) && IsDottedAtoms(field.sliced(at + 1));
}

bool IsBlankCsvLine(QStringView line) {
    for (const QChar c : line)
        if (c.unicode() > u' ') return false;
    return true;
}

}  // namespace tarnwick
