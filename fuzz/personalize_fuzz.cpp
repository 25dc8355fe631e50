// Personalize with an arbitrary body, column list and contact values,
// checked against the plain reading of the rule: column by column, each
// marker of the column (either letter case) replaced by the value literally,
// or by the marker's default when the value is blank.
#include <fuzzer/FuzzedDataProvider.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "compose/personalize.h"

namespace {

using namespace tarnwick;

class FuzzRow : public ContactValues {
public:
    bool pastEnd() const override { return pastEnd_; }
    bool hasField(const QString& field) const override { return values_.contains(field); }
    QString fieldText(const QString& field) const override {
        if (failing_.contains(field)) throw std::runtime_error("unreadable value");
        return values_.value(field);
    }

    bool pastEnd_ = false;
    QHash<QString, QString> values_;
    QStringList failing_;
};

constexpr qsizetype kMaxChars = kMaxPersonalizedBytes / qsizetype(sizeof(QChar));

// Replaces every "((x))" and "((x|default))" of letter `letter` in `text`
// (the default: up to the first "))", without "((" or a line break, at most
// kMaxMarkerDefaultChars long; it stands in for a blank value); false when the
// text would pass the limit.
bool replaceMarkers(QString& text, int letter, const QString& value) {
    const bool blank = value.trimmed().isEmpty();
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + 5 <= text.size();) {
        const QChar c = text[i + 2];
        qsizetype length = 0;
        QString insert = value;
        if (text[i] == u'(' && text[i + 1] == u'(' &&
            (c == QChar(char16_t(u'A' + letter)) || c == QChar(char16_t(u'a' + letter)))) {
            if (text[i + 3] == u')' && text[i + 4] == u')') {
                length = 5;
            } else if (text[i + 3] == u'|') {
                const qsizetype end = text.indexOf(QStringLiteral("))"), i + 4);
                const QString given = end < 0 ? QString() : text.mid(i + 4, end - i - 4);
                if (end >= 0 && given.size() <= kMaxMarkerDefaultChars && !given.contains(QStringLiteral("((")) &&
                    !given.contains(QLatin1Char('\r')) && !given.contains(QLatin1Char('\n'))) {
                    length = end + 2 - i;
                    if (blank) insert = given;
                }
            }
        }
        if (length == 0) {
            ++i;
            continue;
        }
        out += QStringView(text).mid(copied, i - copied);
        out += insert;
        if (out.size() > kMaxChars) return false;
        i += length;
        copied = i;
    }
    out += QStringView(text).mid(copied);
    if (out.size() > kMaxChars) return false;
    text = out;
    return true;
}

// The result, or nothing when the work passes the limit.
std::optional<QString> reference(const QString& text, const QStringList& fields, const FuzzRow& row) {
    if (row.pastEnd()) return QString();
    if (text.size() > kMaxChars) return std::nullopt;
    QString result = text;
    const int n = std::min<int>(static_cast<int>(fields.size()), kMarkerColumnCount);
    for (int i = 0; i < n; ++i) {
        if (!isDataField(fields[i]) || !row.hasField(fields[i])) continue;
        QString value;
        try {
            value = row.fieldText(fields[i]);
        } catch (const std::exception&) {
            value.clear();
        }
        if (!replaceMarkers(result, i, value)) return std::nullopt;
    }
    return result;
}

QString takeText(FuzzedDataProvider& in, size_t maxBytes) {
    return QString::fromStdString(in.ConsumeRandomLengthString(maxBytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    FuzzRow row;
    row.pastEnd_ = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int columns = in.ConsumeIntegralInRange<int>(0, 30);
    QStringList fields;
    for (int i = 0; i < columns; ++i) {
        const uint8_t kind = in.ConsumeIntegral<uint8_t>();
        // Mostly ordinary field names, now and then a system field, a
        // missing field, a repeated one or a value that cannot be read.
        QString field = (kind % 8 == 0)   ? QStringLiteral("Email")
                        : (kind % 8 == 1) ? QStringLiteral("Sent")
                        : (kind % 8 == 2 && !fields.isEmpty()) ? fields.back()
                                                               : QStringLiteral("Field%1").arg(i);
        fields << field;
        if (kind % 8 == 3) continue;  // the table has no such field
        if (kind % 8 == 4) row.failing_ << field;
        row.values_.insert(field, takeText(in, 512));
    }
    const QString text = QString::fromStdString(in.ConsumeRemainingBytesAsString());

    QString error;
    const QString result = personalize(text, fields, row, error);
    const std::optional<QString> expected = reference(text, fields, row);
    if (!expected) {
        if (error.isEmpty() || !result.isEmpty()) std::abort();
    } else {
        if (!error.isEmpty() || result != *expected) std::abort();
    }
    try {
        const QString thrown = personalize(text, fields, row);
        if (!expected || thrown != *expected) std::abort();
    } catch (const PersonalizedTooLarge&) {
        if (expected) std::abort();
    }
    return 0;
}
