// The operator texts of the sources and the catalogues that translate them.
// Every string literal in src/ that holds a Cyrillic letter is a text for the
// catalogue: the Russian texts are the message ids, and they reach translate()
// either at the call or later through the window's translateForm(), so the
// literal, not the call around it, is what marks a text.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <set>

namespace tarnwick::catalogue {

// Text -> the files (relative to root's parent, "src/...") that write it, with
// the line of its first occurrence in each.
struct SourceText {
    std::map<QString, int> places;  // file -> first line
};
using SourceTexts = std::map<QString, SourceText>;

// The literals of one C++ source: adjacent literals joined, escapes decoded,
// comments, character literals and raw strings understood. Only those with a
// Cyrillic letter; a literal on a line carrying the comment "notr" is data,
// not a text, and is left out.
std::multimap<QString, int> textsOfSource(const QByteArray& source);

// Every text of the .cpp and .h files under srcDir, paths given as
// "src/<relative path>".
SourceTexts collectTexts(const QString& srcDir);

// The .pot of the texts: sorted by text, file-only references, stable from
// run to run (no creation date).
QByteArray potOf(const SourceTexts& texts);

struct PoEntry {
    QString id;
    QString translation;
    bool fuzzy = false;
    bool obsolete = false;
    int line = 0;
};

// The entries of a .po file (the header entry left out). Multi-line strings
// joined, escapes decoded. An unreadable file gives no entries and sets *error.
std::vector<PoEntry> readPo(const QString& path, QString* error = nullptr);

// What a translation must carry over from its source unchanged: %1..%99 and
// %s/%d-style arguments, the ((X)) column markers and HTML tags' names, each
// with how many times it occurs; the leading and trailing line breaks; whether
// there is an accelerator (a single '&').
QStringList placeholdersOf(const QString& text);

}  // namespace tarnwick::catalogue
