// The filter expression: its LIKE escaping, a strict parser of our own grammar
// and its compilation to a SqlCondition for the contact views. The text of an
// expression (typed, built by the dialog, or read back from table Filters)
// never reaches the engine: only checked, quoted column names, fixed operator
// text and "?" placeholders do; values are bound.
//
// Grammar (keywords in any letter case, blanks between tokens):
//   expression := condition { ("AND" | "OR") condition }
//   condition  := column operator value [ "ESCAPE" '\' ]     ESCAPE only after LIKE
//   operator   := "=" | "<>" | "LIKE" | ">" | "<"
//   value      := 'text with '' for a quote' | [+-]digits
//   column     := letter or "_", then letters, digits, "_"; must be a column
//                 of the current table (letter case ignored)
#pragma once

#include <QList>
#include <QString>

#include "contacts/sql_condition.h"

namespace tarnwick {

class SqliteDb;

// Puts a backslash before every "%", "_" and backslash.
QString escapeLikeText(const QString& text);
// Walking from the end: each backslash is removed and the character before it
// kept as it is, so an escaped backslash leaves one backslash.
QString unescapeLikeText(const QString& text);

enum class FilterOperator { Equal, NotEqual, Like, Greater, Less };
enum class FilterJoin { And, Or };

struct ParsedCondition {
    QString column;            // as written
    FilterOperator op = FilterOperator::Equal;
    QString value;             // unquoted text, or the integer's digits
    bool valueIsInteger = false;
    bool likeEscape = false;   // "ESCAPE '\'" followed
    FilterJoin joinBefore = FilterJoin::And;  // ignored for the first condition
};

struct ParsedFilter {
    QList<ParsedCondition> conditions;
};

// Strict parse by the grammar above. False (with a reason for developers in
// *error) for anything else: other operators, parentheses, functions,
// comments, semicolons, an unterminated quote, a missing value.
bool parseFilterGrammar(const QString& expression, ParsedFilter& out, QString* error = nullptr);

// How a column compares; read from the column's declared type.
enum class FilterColumnKind { Text, Number, Date, Time };

struct FilterColumn {
    QString name;
    FilterColumnKind kind = FilterColumnKind::Text;
};

// The columns of a table as the compiler needs them (PRAGMA table_info).
// The table name is quoted as an identifier. Throws DbError.
QList<FilterColumn> readFilterColumns(SqliteDb& db, const QString& table);

struct CompiledFilter {
    bool ok = false;
    SqlCondition condition;  // parenthesised; empty for an empty expression
    QString error;           // why it was rejected (not shown to the operator)
};

// Parses and compiles. Comparison rules:
// - columns are the table's own names, quoted as identifiers;
// - a text column compares "=" and "<>" with NULL read as the empty text, so
//   "= ''" finds empty values and "<> 'x'" keeps them;
// - a date column takes a value typed as dd.mm.yyyy as that date (stored
//   yyyy-MM-dd) for "=", "<>", ">" and "<", and LIKE matches its dd.mm.yyyy form;
// - a number column takes a quoted integer as a number;
// - LIKE is the registered function tarnwick_like: "%" and "_" wildcards, the
//   optional escape character, letter case ignored for every alphabet.
CompiledFilter compileFilter(const QString& expression, const QList<FilterColumn>& columns);

// Registers tarnwick_like(pattern, value[, escape]) on the connection; the
// compiled LIKE conditions need it. Safe to call again on the same
// connection. Throws DbError when the engine refuses.
void registerFilterFunctions(SqliteDb& db);

// The matcher behind tarnwick_like, for direct use and tests: SQL LIKE
// semantics ("%" any run, "_" one character, `escape` (0: none) makes the next
// character literal) with Unicode simple case folding.
bool likeMatches(const QString& pattern, const QString& value, QChar escape = QChar());

}  // namespace tarnwick
