// Reading CSV text: decoding the file's bytes, cutting it into lines, guessing
// the separator, splitting a line into fields, and recognising an address.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

enum class CsvEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Windows1251 };

// UTF-8 (with or without its mark), UTF-16 with its mark; bytes that are not
// valid UTF-8 are read as windows-1251. Never fails: every byte is data.
QString decodeCsvBytes(const QByteArray& bytes, CsvEncoding* detected = nullptr);
QString decodeWindows1251(QByteArrayView bytes);

// How a file's text is read when the operator says so rather than the file:
// an encoding (a byte-order mark of that encoding is skipped) and a separator.
// Unset parts are guessed.
struct CsvFormat {
    std::optional<CsvEncoding> encoding;
    QChar separator;  // null: detectSeparator
    bool operator==(const CsvFormat&) const = default;
};

// Calls `visit` for each line of a file, decoded as decodeCsvBytes decodes
// it (or in `encoding` when given), without holding the whole decoded text:
// the file is mapped and decoded a chunk of whole lines at a time. `visit`
// gets the line and the byte offset reached, and returns false to stop.
// False when the file cannot be read.
bool forEachCsvFileLine(const QString& path,
                        const std::function<bool(QStringView line, qint64 offset, qint64 size)>& visit,
                        std::optional<CsvEncoding> encoding = std::nullopt);

// Calls `visit` for each line; a line ends at CR LF, a lone CR or a lone LF.
// A terminator at the very end does not start another (empty) line.
// `visit` returns false to stop early.
void forEachCsvLine(QStringView text, const std::function<bool(QStringView)>& visit);
QStringList splitCsvLines(QStringView text, qsizetype maxLines = -1);

// "," or ";": ";" exactly when the line has more semicolons than commas
// outside quoted fields.
QChar detectSeparator(QStringView line);

// Fields of one line.
QStringList splitCsvLine(QStringView line, QChar separator);
// The same without copying: unquoted fields are views of `line`, quoted
// ones views of `scratch` (doubled quotes made single). Both must outlive
// the views; `scratch` is reused from line to line.
void splitCsvLineViews(QStringView line, QChar separator, std::vector<QStringView>& fields,
                       std::vector<QChar>& scratch);

// The whole field is a dotted local part, "@" and a dotted domain (ASCII
// letters, digits, "-" and "_").
bool isEmailText(QStringView field);

// Nothing but blanks and control characters.
bool isBlankCsvLine(QStringView line);

}  // namespace tarnwick
