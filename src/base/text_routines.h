// Small stateless text routines shared by every subsystem: prefixes, tokens,
// quoting, dates and whole-text regular expressions. Safe on any thread.
#pragma once

#include <QDate>
#include <QString>

namespace tarnwick {

// text with prefix in front unless it already starts with it (case counts).
QString ensurePrefix(const QString& text, const QString& prefix);

// The token at position (1-based) up to the next delimiter; position moves past
// the following run of delimiters and becomes 0 when the text is used up.
// A position of 0 or less gives the empty token and sets it to 0.
QString nextToken(const QString& text, int& position, const QString& delimiters);

// 'text' with every single quote doubled.
QString quoteText(const QString& text);
// Reverse of quoteText; a text not enclosed in single quotes is returned as is.
QString unquoteText(const QString& text);

// "dd.mm.yyyy": shorter texts give defaultAnswer, longer ones false.
bool isValidDate(const QString& text, bool defaultAnswer);
// The date of a "dd.mm.yyyy" text; throws AppError("Дата задана неверно!").
QDate parseDate(const QString& text);

// Whole-text match of pattern (anchored unless it already is). A pattern that
// does not compile throws AppError with the engine's message.
bool regexFullMatch(const QString& text, const QString& pattern);
// The replacement ($0..$9 = whole match and groups) when the whole text
// matches, else the text unchanged.
QString regexFullReplace(const QString& text, const QString& pattern, const QString& replacement);

// Plain text as HTML lines: "<DIV>" + the escaped text with every line break made "</DIV>\r\n<DIV>" + "</DIV>".
// CR LF, a lone LF and a lone CR each count as one line break.
QString plainToHtml(const QString& plain);

}  // namespace tarnwick
