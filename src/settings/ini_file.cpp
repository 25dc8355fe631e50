/*
 * Turns INI text into an ordered list of sections and lines, and back again. parse() splits the
 * text; the readers find their line through findKey() and then interpret its text, and the typed
 * setters all end in setValue(). A line that is no "Key=Value" pair is held verbatim with an empty
 * key, which is why the key searches pass over empty keys. Changes stay in memory until save()
 * writes the whole content.
 */
#include "settings/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "base/data_folder.h"
#include "base/mail_header.h"

namespace tarnwick {

namespace {

// One malformed sequence is enough to have the whole data read again as windows-1251; the two
// encodings are not mixed within a file. The stateless flag makes a sequence cut off at the end
// count as an error too, instead of waiting for more data.
QString decodeText(const QByteArray& data) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError()) return text;
    // An older file in the windows-1251 code page.
    return fromWindows1251(data);
}

QString oneLine(QString value) {
    // A text value lives on one line; a line break would start a new key.
    value.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // The pairs are gone by now, so a CR LF gives one blank and not two.
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

}  // namespace

bool IniFile::load(const QString& path) {
    // parse() clears as well, but it is not reached when the file cannot be opened, and old
    // content must not remain then.
    preamble_.clear();
    sections_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    parse(file.readAll());
    return true;
}

void IniFile::parse(const QByteArray& data) {
    preamble_.clear();
    sections_.clear();
    QString text = decodeText(data);
    // A byte order mark left here would hide the "[" of a first-line section header, and its keys
    // would land in the preamble. serialize() does not put it back.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        // Text that ends in a line feed splits into one extra empty piece; keeping it would add a
        // blank line at each load and save.
        if (i == lines.size() - 1 && line.isEmpty()) break;  // the final line end
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.contains(QLatin1Char(']'))) {
            // In "[Main]" the last bracket is at index 5, so mid(1, 4) gives "Main". Taking the
            // last one lets a name contain brackets: "[a[1]]" gives "a[1]".
            sections_.push_back(Section{trimmed.mid(1, trimmed.lastIndexOf(QLatin1Char(']')) - 1).trimmed(), {}});
            continue;
        }
        // Only the first "=" separates, so "Url=a?b=c" gives the key "Url" and the value "a?b=c".
        // With no "=", or with nothing before it, the line has no key and is kept verbatim, as is
        // a line starting with ";".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        Line entry = key.isEmpty() || trimmed.startsWith(QLatin1Char(';')) ? Line{QString(), line}
                                                                            : Line{key, line.mid(eq + 1)};
        if (sections_.empty()) preamble_.push_back(entry);
        else sections_.back().lines.push_back(entry);
    }
}

// Lines end in a plain LF, whatever parse() met. Keys were trimmed but values were not, so "Key =
// v" comes back as "Key= v".
QByteArray IniFile::serialize() const {
    QString out;
    auto put = [&out](const Line& line) {
        out += line.key.isEmpty() ? line.text : line.key + QLatin1Char('=') + line.text;
        out += QLatin1Char('\n');
    };
    for (const Line& line : preamble_) put(line);
    for (const Section& section : sections_) {
        out += QLatin1Char('[') + section.name + QStringLiteral("]\n");
        for (const Line& line : section.lines) put(line);
    }
    return out.toUtf8();
}

bool IniFile::save(const QString& path, QString* error) const {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        // The data folder is created by its own routine, other folders by mkpath(). cleanPath() on
        // both sides keeps a trailing slash from making equal folders look different.
        const bool made = QDir::cleanPath(folder) == QDir::cleanPath(dataFolderPath()) ? ensureDataFolder(error)
                                                                                        : QDir().mkpath(folder);
        if (!made) return false;
    }
    return writeFileAtomically(path, serialize(), 0600, error);
}

// Gives the first match, so with two sections of one name the key lookups see only the first. The
// pointer is valid only until sections_ is next changed.
IniFile::Section* IniFile::findSection(const QString& name) {
    for (Section& s : sections_)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    for (const Section& s : sections_)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

const IniFile::Line* IniFile::findKey(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (s == nullptr) return nullptr;
    for (const Line& line : s->lines)
        if (!line.key.isEmpty() && line.key.compare(key, Qt::CaseInsensitive) == 0) return &line;
    return nullptr;
}

bool IniFile::hasSection(const QString& section) const { return findSection(section) != nullptr; }
bool IniFile::hasKey(const QString& section, const QString& key) const { return findKey(section, key) != nullptr; }

QStringList IniFile::sections() const {
    QStringList names;
    for (const Section& s : sections_) names << s.name;
    return names;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList names;
    if (const Section* s = findSection(section))
        for (const Line& line : s->lines)
            if (!line.key.isEmpty()) names << line.key;
    return names;
}

QString IniFile::value(const QString& section, const QString& key, const QString& fallback) const {
    const Line* line = findKey(section, key);
    return line ? line->text : fallback;
}

QString IniFile::codeValue(const QString& section, const QString& key, const QString& fallback) const {
    const Line* line = findKey(section, key);
    return line ? line->text.trimmed() : fallback;
}

// Writes `out` only on success, so a caller's value survives unreadable text.
bool IniFile::parseInt(const QString& text, int& out) {
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    if (t.isEmpty()) return false;
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('$'))) {
        const QString digits = t.mid(t.startsWith(QLatin1Char('$')) ? 1 : 2);
        // Eight hexadecimal digits fill 32 bits; longer text is refused, even with leading zeros.
        if (digits.isEmpty() || digits.size() > 8) return false;
        // FFFFFFFF is read as 4294967295 and becomes -1 in the cast below, while 7FFFFFFF stays
        // 2147483647.
        const quint32 u = digits.toUInt(&ok, 16);
        if (!ok) return false;
        v = static_cast<qint32>(u);  // a 32-bit pattern, as the classic readers do
    } else {
        // The sign is already removed, so a second one, as in "--5", must fail here; toLongLong()
        // would accept it. isDigit() also accepts digits of other scripts, hence the limit to
        // ASCII.
        for (QChar c : t)
            if (!c.isDigit() || c.unicode() > 127) return false;
        v = t.toLongLong(&ok, 10);
        // 2147483648 has to pass for now, since "-2147483648" arrives here without its sign. The
        // range check after the negation refuses the positive number.
        if (!ok || v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v < -2147483648LL || v > 2147483647LL) return false;
    out = static_cast<int>(v);
    return true;
}

int IniFile::intValue(const QString& section, const QString& key, int fallback) const {
    const Line* line = findKey(section, key);
    int v = 0;
    return line && parseInt(line->text, v) ? v : fallback;
}

// Words are not understood: "yes" is no integer and gives the fallback, just as a missing key
// does.
bool IniFile::boolValue(const QString& section, const QString& key, bool fallback) const {
    return intValue(section, key, fallback ? 1 : 0) != 0;
}

// CR LF is replaced first, or one line break would become two marks. The kind of break is lost:
// "a\nb" is stored as "a<CR>b" and decodes with CR LF.
QString IniFile::encodeMultiLine(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("<CR>"));
    out.replace(QLatin1Char('\r'), QStringLiteral("<CR>"));
    out.replace(QLatin1Char('\n'), QStringLiteral("<CR>"));
    return out;
}

QString IniFile::decodeMultiLine(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("<CR>"), QStringLiteral("\r\n"));
    return out;
}

QString IniFile::multiLineValue(const QString& section, const QString& key, const QString& fallback) const {
    const Line* line = findKey(section, key);
    return line ? decodeMultiLine(line->text) : fallback;
}

// An existing key is changed in place and keeps its spelling and position. A new section goes to
// the end of the file.
void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    Section* s = findSection(section);
    if (s == nullptr) {
        sections_.push_back(Section{section, {}});
        // Taken after push_back(), which may move the sections to new storage.
        s = &sections_.back();
    }
    for (Line& line : s->lines)
        if (!line.key.isEmpty() && line.key.compare(key, Qt::CaseInsensitive) == 0) {
            line.text = oneLine(value);
            return;
        }
    // After the last key, so that blank lines closing the section stay last.
    auto pos = s->lines.end();
    while (pos != s->lines.begin() && std::prev(pos)->key.isEmpty() && std::prev(pos)->text.trimmed().isEmpty()) --pos;
    // With the lines A=1, blank, blank, `pos` stops at index 1 and the new key follows A=1. A
    // closing comment line is not blank, so the key goes after it.
    s->lines.insert(pos, Line{key, oneLine(value)});
}

void IniFile::setInt(const QString& section, const QString& key, int value) {
    setValue(section, key, QString::number(value));
}

void IniFile::setBool(const QString& section, const QString& key, bool value) {
    setValue(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::setMultiLineValue(const QString& section, const QString& key, const QString& value) {
    setValue(section, key, encodeMultiLine(value));
}

// Removes all keys of that name, whereas setValue() changes just the first, but only in the first
// section that matches.
void IniFile::removeKey(const QString& section, const QString& key) {
    Section* s = findSection(section);
    if (s == nullptr) return;
    std::erase_if(s->lines, [&key](const Line& line) {
        return !line.key.isEmpty() && line.key.compare(key, Qt::CaseInsensitive) == 0;
    });
}

// Takes out every section of that name, together with the comment lines held in it.
void IniFile::removeSection(const QString& section) {
    std::erase_if(sections_, [&section](const Section& s) { return s.name.compare(section, Qt::CaseInsensitive) == 0; });
}

}  // namespace tarnwick
