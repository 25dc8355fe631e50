/*
 * Cuts, quotes, checks and converts short texts without keeping state between calls, apart from
 * one constant pattern. Both date functions go through readDate, so they agree on what a
 * full-length date is, and differ in that parseDate throws where isValidDate answers. Both regular
 * expression functions compile through anchored, which is where a bad pattern raises its AppError.
 */
#include "base/text_routines.h"

#include <QRegularExpression>

#include "base/errors.h"
#include "base/translation.h"

namespace tarnwick {

QString ensurePrefix(const QString& text, const QString& prefix) {
    if (text.startsWith(prefix, Qt::CaseSensitive)) return text;
    return prefix + text;
}

QString nextToken(const QString& text, int& position, const QString& delimiters) {
    if (position <= 0) {
        position = 0;
        return QString();
    }
    const int length = static_cast<int>(text.size());
    const int start = position;
    while (position <= length && !delimiters.contains(text.at(position - 1))) ++position;
    // With ";" as delimiter, "a;;b" from position 1 gives "a" and moves position to 4, then gives
    // "b" and sets it to 0. A leading delimiter gives an empty token, so callers have to look at
    // position, not at the token, to see the end.
    const QString token = start <= length ? text.mid(start - 1, position - start) : QString();
    while (position <= length && delimiters.contains(text.at(position - 1))) ++position;
    if (position > length) position = 0;
    return token;
}

QString quoteText(const QString& text) {
    QString doubled = text;
    doubled.replace('\'', "''");
    return '\'' + doubled + '\'';
}

QString unquoteText(const QString& text) {
    // The size test keeps out a lone quote, which both starts and ends with one.
    if (text.size() < 2 || !text.startsWith('\'') || !text.endsWith('\'')) return text;
    QString inner = text.mid(1, text.size() - 2);
    inner.replace("''", "'");
    return inner;
}

namespace {

// A whole number of ASCII digits only; -1 for anything else.
int readNumber(QStringView digits) {
    // Callers pass at most four digits, so the value cannot overflow.
    int value = 0;
    for (QChar c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

struct DayMonthYear {
    int day = 0;
    int month = 0;
    int year = 0;
};

bool readDate(const QString& text, DayMonthYear& out) {
    if (text.size() != 10 || text.at(2) != '.' || text.at(5) != '.') return false;
    const QStringView view(text);
    out.day = readNumber(view.mid(0, 2));
    out.month = readNumber(view.mid(3, 2));
    out.year = readNumber(view.mid(6, 4));
    // These tests also refuse the -1 of readNumber, and they make sure that the QDate below is
    // built from a real month.
    if (out.day < 1 || out.day > 31 || out.month < 1 || out.month > 12 || out.year < 1) return false;
    // "29.02.2024" passes, while "29.02.2023" fails because that month has 28 days.
    return out.day <= QDate(out.year, out.month, 1).daysInMonth();
}

QRegularExpression anchored(const QString& pattern) {
    QString anchored;
    if (pattern.isEmpty()) {
        anchored = "^$";
    } else if (!pattern.startsWith('^') && !pattern.endsWith('$')) {
        anchored = "^(" + pattern + ")$";
    } else if (pattern.startsWith('^') && pattern.endsWith('$')) {
        anchored = pattern;
    } else {
        // One anchor only: wrap without a capturing group so that the
        // caller's group numbers stay as written.
        anchored = "^(?:" + pattern + ")$";
    }
    QRegularExpression re(anchored);
    // An invalid expression would otherwise just match nothing and look like a text that does not
    // fit.
    if (!re.isValid()) throw AppError(re.errorString());
    return re;
}

}  // namespace

bool isValidDate(const QString& text, bool defaultAnswer) {
    // Length alone decides here, so "1.2.2024" with its 8 characters gets the default answer too.
    if (text.size() < 10) return defaultAnswer;
    DayMonthYear parts;
    return readDate(text, parts);
}

QDate parseDate(const QString& text) {
    // readDate has checked the day against its month, so the date is valid.
    DayMonthYear parts;
    if (!readDate(text, parts)) throw AppError(translate("Дата задана неверно!"));
    return QDate(parts.year, parts.month, parts.day);
}

bool regexFullMatch(const QString& text, const QString& pattern) {
    return anchored(pattern).match(text).hasMatch();
}

QString regexFullReplace(const QString& text, const QString& pattern, const QString& replacement) {
    const QRegularExpressionMatch match = anchored(pattern).match(text);
    if (!match.hasMatch()) return text;
    QString result;
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement.at(i);
        // isDigit also accepts digits of other scripts, hence the limit to ASCII. One digit is
        // read, so "$12" means group 1 followed by "2"; a "$" without a digit is copied. Pattern
        // "^(\d+)-(\d+)$" with "$2/$1" turns "10-20" into "20/10".
        if (c == '$' && i + 1 < replacement.size() && replacement.at(i + 1).isDigit() &&
            replacement.at(i + 1).unicode() < 128) {
            result += match.captured(replacement.at(i + 1).unicode() - '0');
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

QString plainToHtml(const QString& plain) {
    // Escaped, so a "<" typed into a plain message stays text and is not lost as markup.
    static const QRegularExpression kBreak(QStringLiteral("\r\n|\r|\n"));
    // The pattern tries CR LF first, so the pair is not counted as two breaks. An empty text still
    // gives one empty line.
    QStringList lines = plain.split(kBreak);
    for (QString& line : lines) line = line.toHtmlEscaped();
    return QStringLiteral("<DIV>") + lines.join(QStringLiteral("</DIV>\r\n<DIV>")) + QStringLiteral("</DIV>");
}

}  // namespace tarnwick
