// Small stateless text routines shared by every subsystem: prefixes, tokens,
// quoting, dates and whole-text regular expressions. Safe on any thread.
#pragma once

#include <QDate>
#include <QString>

namespace tarnwick {

// text with prefix in front unless it already starts with it (case counts).
QString EnsurePrefix(const QString& text, const QString& prefix);

// The token at position (1-based) up to the next delimiter; position moves past
// the following run of delimiters and becomes 0 when the text is used up.
// A position of 0 or less gives the empty token and sets it to 0.
QString NextToken(const QString& text, int& position, const QString& delimiters);

// 'text' with every single quote doubled.
QString QuoteText(const QString& text);
// Reverse of QuoteText; a text not enclosed in single quotes is returned as is.
QString UnquoteText(const QString& text);

// "dd.mm.yyyy": shorter texts give defaultAnswer, longer ones false.
bool IsValidDate(const QString& text, bool defaultAnswer);
// The date of a "dd.mm.yyyy" text; throws AppError("Дата задана неверно!").
QDate ParseDate(const QString& text);

// Whole-text match of pattern (anchored unless it already is). A pattern that
// does not compile throws AppError with the engine's message.
bool RegexFullMatch(const QString& text, const QString& pattern);
// The replacement ($0..$9 = whole match and groups) when the whole text
// matches, else the text unchanged.
QString RegexFullReplace(const QString& text, const QString& pattern, const QString& replacement);

// Plain text as HTML lines: "<DIV>" + the escaped text with every line break made "</DIV>\r\n<DIV>" + "</DIV>".
// CR LF, a lone LF and a lone CR each count as one line break.
QString PlainToHtml(const QString& plain);

}  // namespace tarnwick
