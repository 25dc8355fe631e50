// A small INI file of our own: "[Section]" lines, each followed by
// "Key=Value" lines. UTF-8 text (an older windows-1251 file is read too);
// section and key names match without regard to case; a value is one line of
// any length and comes back whole. Order, other sections and comment lines
// survive a load/save round trip.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

class IniFile {
public:
    // Replaces the content with the file's. A missing or unreadable file
    // gives an empty content and false.
    bool load(const QString& path);
    void parse(const QByteArray& data);
    QByteArray serialize() const;
    // Writes the whole file at once (mode 0600). False with *error on failure.
    bool save(const QString& path, QString* error = nullptr) const;

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    // Free text, exactly as stored (blanks around it included).
    QString value(const QString& section, const QString& key, const QString& fallback = {}) const;
    // A code or mode word: blanks around it removed, as other INI readers do,
    // so that a hand-written "Key = Value" reads the same as "Key=Value".
    QString codeValue(const QString& section, const QString& key, const QString& fallback = {}) const;
    // Decimal, or hexadecimal after "0x" or "$", blanks around it ignored;
    // missing or unreadable: fallback.
    int intValue(const QString& section, const QString& key, int fallback) const;
    // An integer; non-zero is true.
    bool boolValue(const QString& section, const QString& key, bool fallback) const;
    // Multi-line text: every "<CR>" becomes CR LF.
    QString multiLineValue(const QString& section, const QString& key, const QString& fallback = {}) const;

    void setValue(const QString& section, const QString& key, const QString& value);
    void setInt(const QString& section, const QString& key, int value);
    void setBool(const QString& section, const QString& key, bool value);
    // Every line break (CR LF, and a lone CR or LF too) is written as "<CR>".
    void setMultiLineValue(const QString& section, const QString& key, const QString& value);

    void removeKey(const QString& section, const QString& key);
    void removeSection(const QString& section);

    static QString encodeMultiLine(const QString& text);
    static QString decodeMultiLine(const QString& text);
    static bool parseInt(const QString& text, int& out);

private:
    struct Line {
        QString key;   // empty: a comment or a line kept verbatim
        QString text;  // the value, or the whole verbatim line
    };
    struct Section {
        QString name;
        std::vector<Line> lines;
    };
    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    const Line* findKey(const QString& section, const QString& key) const;

    std::vector<Line> preamble_;  // lines before the first section
    std::vector<Section> sections_;
};

}  // namespace tarnwick
