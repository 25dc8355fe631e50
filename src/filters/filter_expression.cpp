/*
 * Turns the text of a filter into an SQL condition with bound values and supplies the SQL function
 * that does its LIKE matching. compileFilter runs the whole path: tokenize splits the text,
 * parseFilterGrammar turns the tokens into a flat list of conditions, and each condition becomes a
 * piece of SQL with one placeholder and one parameter. Column names go into the SQL as
 * readFilterColumns found them in the table, and typed values travel as parameters. LIKE
 * conditions call tarnwick_like, so registerFilterFunctions must have run on the connection first.
 * That function and likeMatches share one pattern compiler and one matcher.
 */
#include "filters/filter_expression.h"

#include "contacts/sqlite_db.h"
#include "base/text_routines.h"

// Has to stand before the include: the SQLCipher header tests this macro to decide whether to
// declare its key functions.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <QDate>

#include <cstring>
#include <memory>
#include <vector>

namespace tarnwick {

// ------------------------------------------------------------ LIKE escaping

QString escapeLikeText(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\') out += u'\\';
        out += c;
    }
    return out;
}

QString unescapeLikeText(const QString& text) {
    QString out = text;
    for (qsizetype i = out.size() - 1; i >= 0; --i) {
        if (out.at(i) == u'\\') {
            out.remove(i, 1);
            --i;  // the character before the backslash stays as it is
        }
    }
    return out;
}

// ------------------------------------------------------------------ parsing

namespace {

constexpr int kMaxConditions = 100;  // far beyond the dialog's five; keeps the bound values in range

enum class Tok { Word, String, Integer, Operator, End };

// A default token is the End marker; tokenize puts one last, and the parser relies on it to stop.
struct Token {
    Tok kind = Tok::End;
    QString text;
};

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// Latin letters and the underscore only, so a column with a Cyrillic name cannot be written in an
// expression.
bool isWordStart(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool isWordChar(QChar c) { return isWordStart(c) || (c >= u'0' && c <= u'9'); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Splits the whole expression into tokens; false at the first character that
// the grammar has no place for.
bool tokenize(const QString& s, std::vector<Token>& tokens, QString* error) {
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && isBlank(s.at(i))) ++i;
        if (i >= n) break;
        const QChar c = s.at(i);
        Token t;
        if (isWordStart(c)) {
            const qsizetype start = i;
            while (i < n && isWordChar(s.at(i))) ++i;
            t = {Tok::Word, s.mid(start, i - start)};
        } else if (isDigit(c) || ((c == u'-' || c == u'+') && i + 1 < n && isDigit(s.at(i + 1)))) {
            const qsizetype start = i;
            ++i;
            while (i < n && isDigit(s.at(i))) ++i;
            // The sign counts towards the 19 characters. A number can pass here and still not fit
            // 64 bits, such as nineteen nines; boundValue then binds it as text.
            if (i - start > 19) {
                if (error) *error = QStringLiteral("number too long");
                return false;
            }
            t = {Tok::Integer, s.mid(start, i - start)};
        } else if (c == u'\'') {
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                if (s.at(i) == u'\'') {
                    if (i + 1 < n && s.at(i + 1) == u'\'') {
                        // The token holds the value without its outer quotes and with each doubled
                        // quote made single: 'it''s' gives it's.
                        value += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += s.at(i++);
            }
            if (!closed) {
                if (error) *error = QStringLiteral("unterminated quote");
                return false;
            }
            t = {Tok::String, value};
        } else if (c == u'<' && i + 1 < n && s.at(i + 1) == u'>') {
            // Tested before the single characters, or <> would split in two. There is no such case
            // for <=: it yields two operators, and the parser refuses the second because it
            // expects a value.
            t = {Tok::Operator, QStringLiteral("<>")};
            i += 2;
        } else if (c == u'=' || c == u'<' || c == u'>') {
            t = {Tok::Operator, QString(c)};
            ++i;
        } else {
            if (error) *error = QStringLiteral("unexpected character '%1' at %2").arg(c).arg(i + 1);
            return false;
        }
        tokens.push_back(std::move(t));
    }
    // The end marker lets the parser look at the next token without a bounds check.
    tokens.push_back(Token{});
    return true;
}

// The kind is checked first, so a quoted 'AND' stays a value and is not taken for a keyword.
bool isKeyword(const Token& t, const char* word) {
    return t.kind == Tok::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool fail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// Reads column, operator, value and an optional ESCAPE, then a join word, and repeats. There are
// no parentheses and no nesting. On failure `out` may hold the conditions read before the error.
// The index cannot run past the list, because an End token is either refused or finishes the parse
// at each place where one can turn up.
bool parseFilterGrammar(const QString& expression, ParsedFilter& out, QString* error) {
    out.conditions.clear();
    std::vector<Token> tokens;
    if (!tokenize(expression, tokens, error)) return false;
    std::size_t k = 0;
    // Blank text is a valid filter with no conditions; compileFilter then reports success with an
    // empty condition.
    if (tokens[k].kind == Tok::End) return true;  // empty: no filter

    FilterJoin join = FilterJoin::And;
    while (true) {
        ParsedCondition cond;
        // The first condition carries And as a filler; compileFilter does not look at it for index
        // 0.
        cond.joinBefore = join;
        const Token& column = tokens[k++];
        if (column.kind != Tok::Word || isKeyword(column, "AND") || isKeyword(column, "OR") ||
            isKeyword(column, "LIKE") || isKeyword(column, "ESCAPE"))
            return fail(error, QStringLiteral("column name expected"));
        cond.column = column.text;

        const Token& op = tokens[k++];
        if (op.kind == Tok::Operator) {
            if (op.text == QLatin1String("=")) cond.op = FilterOperator::Equal;
            else if (op.text == QLatin1String("<>")) cond.op = FilterOperator::NotEqual;
            else if (op.text == QLatin1String(">")) cond.op = FilterOperator::Greater;
            else cond.op = FilterOperator::Less;
        } else if (isKeyword(op, "LIKE")) {
            cond.op = FilterOperator::Like;
        } else {
            return fail(error, QStringLiteral("operator expected after %1").arg(cond.column));
        }

        const Token& value = tokens[k++];
        if (value.kind != Tok::String && value.kind != Tok::Integer)
            return fail(error, QStringLiteral("quoted value or integer expected"));
        cond.value = value.text;
        cond.valueIsInteger = value.kind == Tok::Integer;

        if (isKeyword(tokens[k], "ESCAPE")) {
            if (cond.op != FilterOperator::Like) return fail(error, QStringLiteral("ESCAPE without LIKE"));
            ++k;
            const Token& esc = tokens[k++];
            // The one accepted escape character is the backslash, because compileFilter writes it
            // into the SQL as a fixed text.
            if (esc.kind != Tok::String || esc.text != QLatin1String("\\"))
                return fail(error, QStringLiteral("only ESCAPE '\\' is accepted"));
            cond.likeEscape = true;
        }
        out.conditions.append(cond);
        // Checked after appending, so condition 101 is the first to be refused.
        if (out.conditions.size() > kMaxConditions) return fail(error, QStringLiteral("too many conditions"));

        const Token& next = tokens[k++];
        if (next.kind == Tok::End) return true;
        // After a trailing AND the loop meets the End token where a column should be and fails
        // with "column name expected".
        if (isKeyword(next, "AND")) join = FilterJoin::And;
        else if (isKeyword(next, "OR")) join = FilterJoin::Or;
        else return fail(error, QStringLiteral("AND or OR expected"));
    }
}

// ---------------------------------------------------------------- compiling

QList<FilterColumn> readFilterColumns(SqliteDb& db, const QString& table) {
    QList<FilterColumn> columns;
    Statement st = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(SqliteDb::quoteIdentifier(table)));
    while (st.step()) {
        FilterColumn column;
        column.name = st.text(1);
        const QString type = st.text(2).toUpper();
        // The order of the tests decides: DATETIME counts as Date, TIMESTAMP as Time. Types that
        // match no test, such as VARCHAR, REAL or an empty one, are treated as Text.
        if (type.startsWith(QLatin1String("DATE"))) column.kind = FilterColumnKind::Date;
        else if (type.startsWith(QLatin1String("TIME"))) column.kind = FilterColumnKind::Time;
        else if (type.contains(QLatin1String("INT")) || type.contains(QLatin1String("BOOL")))
            column.kind = FilterColumnKind::Number;
        else column.kind = FilterColumnKind::Text;
        columns.append(column);
    }
    return columns;
}

namespace {

// The pointer refers into `columns` and is valid as long as that list is not changed. Case is
// ignored, as SQLite does with column names.
const FilterColumn* findColumn(const QList<FilterColumn>& columns, const QString& name) {
    for (const auto& c : columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

QVariant boundValue(const ParsedCondition& cond, FilterColumnKind kind) {
    switch (kind) {
    case FilterColumnKind::Number: {
        bool ok = false;
        // A quoted number counts as well: '007' is bound as the integer 7. Text that is no number,
        // such as 12abc, is bound as it stands.
        const qint64 number = cond.value.trimmed().toLongLong(&ok);
        if (ok) return QVariant::fromValue(number);
        return cond.value;
    }
    case FilterColumnKind::Date:
        if (isValidDate(cond.value, false)) {
            // Cuts dd.mm.yyyy by position: 31.12.2024 gives year 2024, month 12, day 31 and is
            // bound as 2024-12-31. In that form text order is date order, which > and < need.
            const QDate date(cond.value.mid(6, 4).toInt(), cond.value.mid(3, 2).toInt(), cond.value.left(2).toInt());
            if (date.isValid()) return date.toString(QStringLiteral("yyyy-MM-dd"));
        }
        return cond.value;
    case FilterColumnKind::Text:
    case FilterColumnKind::Time:
        break;
    }
    return cond.value;  // text, also for an unquoted integer: compared as the text it is
}

const char* operatorSql(FilterOperator op) {
    switch (op) {
    case FilterOperator::Equal: return " = ?";
    case FilterOperator::NotEqual: return " <> ?";
    case FilterOperator::Greater: return " > ?";
    case FilterOperator::Less: return " < ?";
    // compileFilter handles LIKE before it gets here, because its SQL is a function call and not
    // an infix operator.
    case FilterOperator::Like: break;
    }
    return "";
}

}  // namespace

// Placeholder and parameter are added in the same pass of the loop, so their order agrees; a
// change that adds one must add the other. An unknown column ends the whole compilation, not just
// its own condition.
CompiledFilter compileFilter(const QString& expression, const QList<FilterColumn>& columns) {
    CompiledFilter result;
    ParsedFilter parsed;
    if (!parseFilterGrammar(expression, parsed, &result.error)) return result;

    QString where;
    QVariantList params;
    for (qsizetype i = 0; i < parsed.conditions.size(); ++i) {
        const ParsedCondition& cond = parsed.conditions.at(i);
        const FilterColumn* column = findColumn(columns, cond.column);
        if (!column) {
            result.error = QStringLiteral("no column %1 in this table").arg(cond.column);
            return result;
        }
        // Conditions are joined flat, so SQL precedence applies: A OR B AND C is read as A OR (B
        // AND C).
        if (i > 0) where += cond.joinBefore == FilterJoin::And ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
        const QString ident = SqliteDb::quoteIdentifier(column->name);
        // In the strftime text %1 is the only mark QString replaces; %d, %m and %Y reach the
        // engine. The call below fills both its marks in one pass, so text inside the inserted
        // subject is not replaced again. An empty (NULL) date gives NULL, and the row is not
        // shown.
        if (cond.op == FilterOperator::Like) {
            // Dates are shown and typed as dd.mm.yyyy, so that is what LIKE sees.
            const QString subject = column->kind == FilterColumnKind::Date
                                        ? QStringLiteral("strftime('%d.%m.%Y', %1)").arg(ident)
                                        : ident;
            where += QStringLiteral("tarnwick_like(?, %1%2)")
                         .arg(subject, cond.likeEscape ? QStringLiteral(", '\\'") : QString());
            params.append(cond.value);
            continue;
        }
        // In SQL a comparison with NULL is never true, so CITY <> 'x' would hide rows without a
        // city, and CITY = '' would miss them. IFNULL makes NULL count as empty text for these two
        // cases; > and < still pass over NULL.
        const bool nullAsEmpty = column->kind == FilterColumnKind::Text &&
                                 (cond.op == FilterOperator::NotEqual ||
                                  (cond.op == FilterOperator::Equal && cond.value.isEmpty()));
        where += nullAsEmpty ? QStringLiteral("IFNULL(%1, '')").arg(ident) : ident;
        where += QLatin1String(operatorSql(cond.op));
        params.append(boundValue(cond, column->kind));
    }
    // The outer parentheses keep an OR inside together when the condition is combined with others
    // by AND.
    if (!where.isEmpty()) result.condition.where = QLatin1Char('(') + where + QLatin1Char(')');
    result.condition.params = params;
    result.ok = true;
    return result;
}

// ------------------------------------------------------------ LIKE matching

namespace {

// Pattern elements: case-folded code points, or one of the two wildcards
// (values no code point can take).
constexpr char32_t kAnyRun = 0xFFFFFFFFu;
constexpr char32_t kAnyOne = 0xFFFFFFFEu;

// SQLite's own LIKE folds ASCII letters only; going through Qt makes Cyrillic text match
// regardless of case too. Pattern and value must both pass through here.
inline char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// One code point of UTF-8 at s[i]; invalid bytes read as U+FFFD one by one.
inline std::size_t decodeUtf8(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp) {
    // Needs i < n and returns at least 1, so callers that add the result always move on. Example:
    // D0 96 starts with 0x10 from the lead byte, then (0x10 << 6) | 0x16 gives U+0416.
    const unsigned char b = s[i];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len = 0;
    char32_t value = 0;
    if ((b & 0xE0) == 0xC0) len = 2, value = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) len = 3, value = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) len = 4, value = b & 0x07;
    else {
        cp = 0xFFFD;
        return 1;
    }
    // Stops a sequence cut off at the end of the value from being read beyond its last byte.
    if (i + len > n) {
        cp = 0xFFFD;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (s[i + k] & 0x3F);
    }
    cp = value;
    return len;
}

struct LikePattern {
    std::vector<char32_t> elements;
    // Kept with the compiled pattern so that sqlLike can tell whether a cached one still fits the
    // escape of the current call.
    char32_t escape = 0;  // 0: none
    bool valid = true;    // false: a trailing escape character, which matches nothing
};

template <typename NextFn>
LikePattern compilePattern(NextFn next, char32_t escape) {
    LikePattern p;
    p.escape = escape;
    char32_t c = 0;
    while (next(c)) {
        // Tested before the wildcards, so an escaped % or _ is stored as an ordinary character.
        // With a backslash as escape, %5\%% becomes any run, 5, a literal percent sign, any run.
        if (escape != 0 && c == escape) {
            if (!next(c)) {
                p.valid = false;
                break;
            }
            p.elements.push_back(fold(c));
        } else if (c == U'%') {
            // Neighbouring percent signs mean the same as one, and merging them saves the matcher
            // useless restarts.
            if (p.elements.empty() || p.elements.back() != kAnyRun) p.elements.push_back(kAnyRun);
        } else if (c == U'_') {
            p.elements.push_back(kAnyOne);
        } else {
            p.elements.push_back(fold(c));
        }
    }
    return p;
}

// Wildcard match with a single back-tracking point per "%": linear for the
// usual "%text%" and never worse than pattern length times value length.
template <typename Value>
bool matchPattern(const LikePattern& p, const Value& value) {
    if (!p.valid) return false;
    const std::vector<char32_t>& pat = p.elements;
    const std::size_t pn = pat.size();
    std::size_t pi = 0;
    std::size_t vi = 0;
    // Position of the last % met, with -1 for none, while starV is where the text after it is
    // being tried. Earlier ones need no retry. For %ab against aab: the first a fits, b fails on
    // the second a, the search restarts one character on, and ab fits.
    std::size_t starP = static_cast<std::size_t>(-1);
    std::size_t starV = 0;
    while (!value.atEnd(vi)) {
        if (pi < pn && pat[pi] != kAnyRun) {
            char32_t c = 0;
            const std::size_t len = value.read(vi, c);
            if (pat[pi] == kAnyOne || pat[pi] == fold(c)) {
                ++pi;
                vi += len;
                continue;
            }
        } else if (pi < pn) {  // "%"
            starP = pi++;
            starV = vi;
            continue;
        }
        // Also reached when the pattern is used up but the value is not; without a % to stretch,
        // that is a mismatch.
        if (starP == static_cast<std::size_t>(-1)) return false;
        pi = starP + 1;
        char32_t skipped = 0;
        // Moves by the length of a whole character, so in UTF-8 a restart never lands in the
        // middle of one.
        starV += value.read(starV, skipped);
        vi = starV;
    }
    while (pi < pn && pat[pi] == kAnyRun) ++pi;
    return pi == pn;
}

// Positions are byte offsets here and vector indexes in Utf32Value; matchPattern treats them as
// opaque and advances by what read() returns. Neither type owns its data.
struct Utf8Value {
    const unsigned char* s;
    std::size_t n;
    bool atEnd(std::size_t i) const { return i >= n; }
    std::size_t read(std::size_t i, char32_t& c) const { return decodeUtf8(s, n, i, c); }
};

struct Utf32Value {
    const std::vector<char32_t>& v;
    bool atEnd(std::size_t i) const { return i >= v.size(); }
    std::size_t read(std::size_t i, char32_t& c) const {
        c = v[i];
        return 1;
    }
};

LikePattern compileUtf8Pattern(const unsigned char* s, std::size_t n, char32_t escape) {
    std::size_t i = 0;
    return compilePattern(
        [&](char32_t& c) {
            if (i >= n) return false;
            i += decodeUtf8(s, n, i, c);
            return true;
        },
        escape);
}

// The engine calls this to free the cached pattern, so the type must be the one sqlLike hands
// over.
void deletePattern(void* p) { delete static_cast<LikePattern*>(p); }

// tarnwick_like(pattern, value[, escape]): NULL when an argument is NULL.
void sqlLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            // NULL is not true in a WHERE clause, so a row with a NULL value does not pass.
            sqlite3_result_null(ctx);
            return;
        }
    }
    char32_t escape = 0;
    if (argc == 3) {
        const auto* e = sqlite3_value_text(argv[2]);
        // The byte count is asked for after the text, because fetching the text may convert the
        // value to UTF-8 and change its length. The same order is kept for the other arguments.
        const std::size_t en = static_cast<std::size_t>(sqlite3_value_bytes(argv[2]));
        std::size_t len = en > 0 ? decodeUtf8(e, en, 0, escape) : 0;
        // The escape may take several bytes but has to be exactly one character, so its decoded
        // length must cover the whole argument.
        if (en == 0 || len != en) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    const auto* vs = sqlite3_value_text(argv[1]);
    const auto vn = static_cast<std::size_t>(sqlite3_value_bytes(argv[1]));
    // A null text pointer is read as an empty value. Numbers arrive as their text, so a pattern
    // %5% finds 15 in an integer column.
    const Utf8Value value{vs ? vs : reinterpret_cast<const unsigned char*>(""), vs ? vn : 0};
    // The pattern is a bound value, constant for the whole statement: it is
    // compiled on the first row and kept with the statement.
    const auto* cached = static_cast<const LikePattern*>(sqlite3_get_auxdata(ctx, 0));
    // The cache belongs to argument 0 alone, while the escape argument could differ from row to
    // row; a pattern compiled with another escape would give wrong results.
    if (cached && cached->escape == escape) {
        sqlite3_result_int(ctx, matchPattern(*cached, value) ? 1 : 0);
        return;
    }
    const auto* ps = sqlite3_value_text(argv[0]);
    const auto pn = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    auto compiled = std::make_unique<LikePattern>(compileUtf8Pattern(ps, pn, escape));
    // Matching comes before the hand-over, since after release() the pattern belongs to the engine
    // and must not be touched.
    const bool match = matchPattern(*compiled, value);
    // The engine may discard it at once (then it calls deletePattern).
    sqlite3_set_auxdata(ctx, 0, compiled.release(), deletePattern);
    sqlite3_result_int(ctx, match ? 1 : 0);
}

}  // namespace

// The same matching without a database. toUcs4 joins surrogate pairs, so _ stands for one whole
// character here too, and a null escape switches escaping off.
bool likeMatches(const QString& pattern, const QString& value, QChar escape) {
    const QList<uint> p = pattern.toUcs4();
    qsizetype i = 0;
    const LikePattern compiled = compilePattern(
        [&](char32_t& c) {
            if (i >= p.size()) return false;
            c = p.at(i++);
            return true;
        },
        escape.isNull() ? 0 : char32_t(escape.unicode()));
    std::vector<char32_t> v;
    for (const uint c : value.toUcs4()) v.push_back(c);
    return matchPattern(compiled, Utf32Value{v});
}

void registerFilterFunctions(SqliteDb& db) {
    // compileFilter writes the call with two arguments, or three when the condition has an ESCAPE,
    // and SQLite registers each argument count separately.
    for (const int args : {2, 3}) {
        const int rc = sqlite3_create_function_v2(db.handle(), "tarnwick_like", args,
                                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlLike,
                                                  nullptr, nullptr, nullptr);
        // BUSY: the function exists already and statements are running; it
        // stays as it is, which is what we want.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            throw DbError(rc, QString::fromUtf8(sqlite3_errmsg(db.handle())));
    }
}

}  // namespace tarnwick
