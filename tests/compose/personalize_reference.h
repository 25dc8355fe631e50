// The straightforward reading of the personalisation rule, used as the oracle
// for the fast routine (tests) and as its reference (bench): one regular
// expression compiled per column per call, one replace pass per column. Plain
// text only (no HTML escaping).
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "compose/personalize.h"

namespace testsupport {

inline QString personalizeByExpressions(const QString& text, const QStringList& fields,
                                        const tarnwick::ContactValues& row) {
    if (row.pastEnd()) return QString();
    QString result = text;
    const int n = std::min<int>(fields.size(), 26);
    for (int i = 0; i < n; ++i) {
        if (!tarnwick::isDataField(fields.at(i))) continue;
        // "((x))", or "((x|default))": the default up to the first "))",
        // without "((" or a line break, at most 256 characters. A text
        // without a "|" can hold no default: the plain expression serves.
        const QString pattern = result.contains(QLatin1Char('|'))
                                    ? QStringLiteral("\\(\\([%1%2](?:\\)\\)|\\|((?:(?!\\(\\()[^\\r\\n]){0,256}?)\\)\\))")
                                    : QStringLiteral("\\(\\([%1%2]\\)\\)");
        const QRegularExpression re(pattern.arg(QChar(char16_t(u'A' + i))).arg(QChar(char16_t(u'a' + i))));
        if (!row.hasField(fields.at(i))) continue;
        QString value;
        try {
            value = row.fieldText(fields.at(i));
        } catch (...) {
            value.clear();
        }
        const bool blank = value.trimmed().isEmpty();
        // Replace literally: no back-references in the value.
        QString out;
        qsizetype copied = 0;
        auto it = re.globalMatch(result);
        while (it.hasNext()) {
            const auto m = it.next();
            out += QStringView(result).mid(copied, m.capturedStart() - copied);
            out += blank && m.capturedStart(1) >= 0 ? m.captured(1) : value;
            copied = m.capturedEnd();
        }
        out += QStringView(result).mid(copied);
        result = out;
    }
    return result;
}

}  // namespace testsupport
