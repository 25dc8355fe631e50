#include "compose/personalize.h"

#include "contacts/contact_cursor.h"
#include "contacts/schema.h"
#include "base/translation.h"

#include <QStringView>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

namespace {

using LetterMask = std::uint32_t;

// kMaxPersonalizedBytes in characters.
constexpr qsizetype kMaxChars = kMaxPersonalizedBytes / qsizetype(sizeof(QChar));

constexpr const char kTooLargeText[] = "Персонализированное сообщение слишком большое";

// A marker as the scan finds it: "((x))", or "((x|default))" whose default
// [defaultStart, defaultStart + defaultLength) is plain text: it ends at the
// first "))", holds no "((" and no line break and is at most
// kMaxMarkerDefaultChars long. Without "((" inside, a marker with a default can
// never hold or cut another marker: two markers still never overlap.
struct Marker {
    int letter = -1;  // 0..25, -1 when there is none
    qsizetype length = 0;
    qsizetype defaultStart = 0;
    qsizetype defaultLength = -1;  // -1: no default
    bool hasDefault() const { return defaultLength >= 0; }
};

// The longest marker: "((x|", the longest default and "))".
constexpr qsizetype kMaxMarkerChars = 4 + kMaxMarkerDefaultChars + 2;

// The marker starting at i, if any.
inline Marker markerAt(const QChar* d, qsizetype n, qsizetype i) {
    Marker m;
    if (i < 0 || i + 5 > n) return m;
    if (d[i] != u'(' || d[i + 1] != u'(') return m;
    const char16_t c = d[i + 2].unicode();
    int letter;
    if (c >= u'A' && c <= u'Z') letter = c - u'A';
    else if (c >= u'a' && c <= u'z') letter = c - u'a';
    else return m;
    if (d[i + 3] == u')') {
        if (d[i + 4] != u')') return m;
        m.letter = letter;
        m.length = 5;
        return m;
    }
    if (d[i + 3] != u'|') return m;
    const qsizetype start = i + 4;
    const qsizetype last = std::min(n - 1, start + kMaxMarkerDefaultChars + 1);
    for (qsizetype j = start; j < last; ++j) {
        const char16_t x = d[j].unicode();
        const char16_t next = d[j + 1].unicode();
        if (x == u')' && next == u')') {
            m.letter = letter;
            m.length = j + 2 - i;
            m.defaultStart = start;
            m.defaultLength = j - start;
            return m;
        }
        if (x == u'\r' || x == u'\n' || (x == u'(' && next == u'(')) return m;
    }
    return m;
}

// Letters of the markers that start in [from, to). Two markers never overlap,
// so after a marker the scan goes on behind it.
LetterMask markersIn(const QString& s, qsizetype from, qsizetype to) {
    LetterMask mask = 0;
    const QChar* d = s.constData();
    const qsizetype n = s.size();
    from = std::max<qsizetype>(from, 0);
    to = std::min(to, n - 4);
    if (from >= to) return mask;
    // The search stops at `to`: this runs once per inserted value, and a
    // search to the end of the text each time made the whole quadratic.
    const QStringView range(d, to);
    for (qsizetype i = from; i < to;) {
        i = range.indexOf(u'(', i);
        if (i < 0) break;
        const Marker m = markerAt(d, n, i);
        if (m.letter >= 0) {
            mask |= LetterMask(1) << m.letter;
            i += m.length;
        } else {
            ++i;
        }
    }
    return mask;
}

// Where a marker that an insertion at [start, end) may have formed can begin:
// it holds or touches the insertion, so it starts at most one marker's
// length minus one before it.
inline qsizetype seamStart(qsizetype start) { return start - (kMaxMarkerChars - 1); }

struct Insertion {
    qsizetype start, end;  // [start, end) in the new text
    int letter;
};

// Calls visit(position, marker) for the markers of `text` from left to right
// as a regular expression scan finds them: matches do not overlap. Stops when
// visit returns false; returns false then.
template <typename Visit>
bool forEachMarker(const QString& text, Visit visit) {
    const QChar* d = text.constData();
    const qsizetype n = text.size();
    const QStringView view(text);
    for (qsizetype i = 0; i + 5 <= n;) {
        i = view.indexOf(u'(', i);
        if (i < 0 || i + 5 > n) break;
        const Marker m = markerAt(d, n, i);
        if (m.letter < 0) {
            ++i;
            continue;
        }
        if (!visit(i, m)) return false;
        i += m.length;
    }
    return true;
}

bool isBlank(const QString& value) {
    for (QChar c : value)
        if (!c.isSpace()) return false;
    return true;
}

// A default in an HTML body is the operator's own HTML text, so a character
// reference in it (the editor writes "&nbsp;" and "&amp;") stays one; any
// markup goes out as text, the way a value does.
QString htmlEscapedDefault(QStringView text) {
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
            case u'&': {
                qsizetype j = i + 1;
                if (j < n && text[j] == u'#') {
                    ++j;
                    const bool hex = j < n && (text[j] == u'x' || text[j] == u'X');
                    if (hex) ++j;
                    const qsizetype digits = j;
                    while (j < n && (hex ? std::isxdigit(text[j].unicode()) && text[j].unicode() < 0x80
                                         : text[j] >= u'0' && text[j] <= u'9'))
                        ++j;
                    if (j == digits) j = n;  // no digits: no reference
                } else {
                    const qsizetype name = j;
                    while (j < n && text[j].unicode() < 0x80 && std::isalnum(text[j].unicode())) ++j;
                    if (j == name) j = n;
                }
                out += j < n && text[j] == u';' ? QStringLiteral("&") : QStringLiteral("&amp;");
                break;
            }
            case u'<': out += QLatin1String("&lt;"); break;
            case u'>': out += QLatin1String("&gt;"); break;
            case u'"': out += QLatin1String("&quot;"); break;
            case u'\'': out += QLatin1String("&#39;"); break;
            default: out += c;
        }
    }
    return out;
}

// The columns' values, read at most once per call and only for letters that
// occur: unknown, a column whose markers stay, or a value to insert.
class ColumnValues {
public:
    ColumnValues(const QStringList& fields, const ContactValues& row, ValueForm form)
        : fields_(fields), row_(row), count_(std::min<int>(fields.size(), kMarkerColumnCount)), form_(form) {}

    // Whether markers of this letter are replaced; reads the value if so.
    bool replaces(int letter) {
        if (state_[letter] == kUnknown) {
            state_[letter] = kKeep;
            if (letter < count_) {
                const QString& field = fields_.at(letter);
                if (isDataField(field) && row_.hasField(field)) {
                    state_[letter] = kReplace;
                    try {
                        values_[letter] = row_.fieldText(field);
                    } catch (...) {
                        values_[letter].clear();  // an unreadable value empties this column's markers
                    }
                    blank_[letter] = isBlank(values_[letter]);
                    if (form_ == ValueForm::Html) values_[letter] = htmlEscapedValue(values_[letter]);
                }
            }
        }
        return state_[letter] == kReplace;
    }

    // What the marker `m` of `text` becomes: the column's value, or the
    // marker's default when it has one and the value is blank. Valid until
    // the next call.
    QStringView insertion(const QString& text, const Marker& m) {
        if (!m.hasDefault() || !blank_[m.letter]) return values_[m.letter];
        const QStringView given = QStringView(text).mid(m.defaultStart, m.defaultLength);
        if (form_ == ValueForm::Text) return given;
        scratch_ = htmlEscapedDefault(given);
        return scratch_;
    }

private:
    enum : unsigned char { kUnknown, kKeep, kReplace };
    const QStringList& fields_;
    const ContactValues& row_;
    const int count_;
    const ValueForm form_;
    unsigned char state_[kMarkerColumnCount] = {};
    bool blank_[kMarkerColumnCount] = {};
    QString values_[kMarkerColumnCount];
    QString scratch_;
};

// One left-to-right scan of `text`, as a regular expression replace would do
// it: each marker whose letter `replaces` accepts becomes its insertion, and
// inserted text is not looked at again. Fills `out` (room for `sizeHint`
// characters first) and `inserted` only when something was replaced. False,
// as soon as it is known, when the new text would pass kMaxChars.
template <typename Replaces>
bool replaceMarkers(const QString& text, Replaces replaces, ColumnValues& values, qsizetype sizeHint, QString& out,
                    std::vector<Insertion>& inserted) {
    const qsizetype n = text.size();
    const QStringView view(text);
    qsizetype copied = 0;
    const bool fits = forEachMarker(text, [&](qsizetype i, const Marker& m) {
        if (!replaces(m.letter)) return true;
        const QStringView v = values.insertion(text, m);
        if (out.size() + (i - copied) + v.size() > kMaxChars) return false;
        if (inserted.empty()) out.reserve(std::min(sizeHint, kMaxChars));
        out.append(view.mid(copied, i - copied));
        const qsizetype start = out.size();
        out.append(v);
        inserted.push_back({start, out.size(), m.letter});
        copied = i + m.length;
        return true;
    });
    if (!fits) return false;
    if (inserted.empty()) return true;
    if (out.size() + (n - copied) > kMaxChars) return false;
    out.append(view.mid(copied));
    return true;
}

// Replaces every marker of `letter` in `text`. Returns the letters of the
// markers that the new text may hold (a superset is harmless, a miss is not):
// the old markers survive, new ones can only lie in or across an inserted value.
// Nothing when the new text would pass kMaxChars.
std::optional<LetterMask> replacePass(QString& text, int letter, ColumnValues& values, LetterMask before) {
    // Counted first, so that a text too large is never built and one that
    // fits is built without growing.
    qsizetype count = 0;
    qsizetype size = text.size();
    forEachMarker(text, [&](qsizetype, const Marker& m) {
        if (m.letter == letter) {
            ++count;
            size += values.insertion(text, m).size() - m.length;
        }
        return true;
    });
    if (size > kMaxChars) return std::nullopt;
    QString out;
    std::vector<Insertion> inserted;
    inserted.reserve(static_cast<std::size_t>(count));
    if (!replaceMarkers(text, [letter](int found) { return found == letter; }, values, size, out, inserted))
        return std::nullopt;
    LetterMask after = before & ~(LetterMask(1) << letter);
    if (inserted.empty()) return after;
    text = std::move(out);
    for (const Insertion& ins : inserted) after |= markersIn(text, seamStart(ins.start), ins.end);
    return after;
}

// The rule read literally: column by column in position order, each pass over
// the text the earlier passes left. Only letters that occur get a pass. Every
// pass costs the size of its text, so 26 passes at most cost a bounded
// multiple of kMaxChars. Nothing when a pass's text would pass kMaxChars.
std::optional<QString> personalizeByPasses(const QString& text, ColumnValues& values) {
    QString result = text;
    LetterMask pending = markersIn(result, 0, result.size());
    for (int i = 0; i < kMarkerColumnCount && pending != 0; ++i) {
        const LetterMask bit = LetterMask(1) << i;
        if (!(pending & bit)) continue;
        const LetterMask later = ~((bit << 1) - 1);  // every pass from here on looks at later letters only
        if (!values.replaces(i)) {
            pending &= later;
            continue;
        }
        const std::optional<LetterMask> after = replacePass(result, i, values, pending);
        if (!after) return std::nullopt;
        pending = *after & later;
    }
    return result;
}

enum class SingleScan { Done, NeedsPasses };

// One scan that replaces every marker at once; see Personalize.
SingleScan personalizeInOneScan(const QString& text, ColumnValues& values, QString& result) {
    QString out;
    std::vector<Insertion> inserted;
    // Too large here may still fit through the passes, where a later column
    // can shorten what an earlier one inserted: they decide.
    if (!replaceMarkers(text, [&values](int letter) { return values.replaces(letter); }, values, text.size() + 256,
                        out, inserted))
        return SingleScan::NeedsPasses;
    if (inserted.empty()) {
        result = text;
        return SingleScan::Done;
    }
    for (const Insertion& ins : inserted) {
        LetterMask near = markersIn(out, seamStart(ins.start), ins.end);
        near &= ~((LetterMask(2) << ins.letter) - 1);  // later letters only
        for (int q = ins.letter + 1; near != 0 && q < kMarkerColumnCount; ++q) {
            if ((near & (LetterMask(1) << q)) && values.replaces(q)) return SingleScan::NeedsPasses;
            near &= ~(LetterMask(1) << q);
        }
    }
    result = std::move(out);
    return SingleScan::Done;
}

}  // namespace

MarkerLetters markerLetters(const QString& text) {
    MarkerLetters letters;
    forEachMarker(text, [&letters](qsizetype, const Marker& m) {
        const std::uint32_t bit = std::uint32_t(1) << m.letter;
        letters.all |= bit;
        if (!m.hasDefault()) letters.withoutDefault |= bit;
        return true;
    });
    return letters;
}

bool isDataField(const QString& fieldName) {
    // Names as the schema writes them: a field named in another case is data.
    const std::vector<QString>& system = systemColumns();
    return std::none_of(system.begin(), system.end(), [&](const QString& s) { return s == fieldName; });
}

QString htmlEscapedValue(const QString& value) {
    qsizetype special = 0;
    for (QChar c : value) special += c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'';
    if (special == 0) return value;
    QString out;
    out.reserve(value.size() + special * 5);
    for (QChar c : value) {
        switch (c.unicode()) {
            case u'&': out += QLatin1String("&amp;"); break;
            case u'<': out += QLatin1String("&lt;"); break;
            case u'>': out += QLatin1String("&gt;"); break;
            case u'"': out += QLatin1String("&quot;"); break;
            case u'\'': out += QLatin1String("&#39;"); break;
            default: out += c;
        }
    }
    return out;
}

QString personalizedTooLargeText() { return translate(QString::fromUtf8(kTooLargeText)); }

PersonalizedTooLarge::PersonalizedTooLarge() : AppError(personalizedTooLargeText()) {}

// One scan replaces every marker at once. That equals the column-by-column
// rule unless a value (alone or with the text beside it) forms a marker that
// a later column would replace; such a marker lies within four characters of
// the inserted value, so the scan looks there and, if it finds one, the text
// goes through the passes instead.
QString personalize(const QString& text, const QStringList& columnFields, const ContactValues& row,
                    QString& error, ValueForm form) {
    error.clear();
    if (row.pastEnd()) return QString();
    if (text.size() > kMaxChars) {
        error = personalizedTooLargeText();
        return QString();
    }
    ColumnValues values(columnFields, row, form);
    QString result;
    if (personalizeInOneScan(text, values, result) == SingleScan::Done) return result;
    std::optional<QString> passed = personalizeByPasses(text, values);
    if (!passed) {
        error = personalizedTooLargeText();
        return QString();
    }
    return std::move(*passed);
}

namespace {

QStringList fieldsOf(const ColumnList& columns) {
    QStringList fields;
    fields.reserve(static_cast<qsizetype>(std::min<std::size_t>(columns.size(), kMarkerColumnCount)));
    for (std::size_t i = 0; i < columns.size() && i < std::size_t(kMarkerColumnCount); ++i)
        fields << columns[i].fieldName;
    return fields;
}

}  // namespace

QString personalize(const QString& text, const ColumnList& columns, const ContactValues& row, QString& error,
                    ValueForm form) {
    return personalize(text, fieldsOf(columns), row, error, form);
}

QString personalize(const QString& text, const QStringList& columnFields, const ContactValues& row,
                    ValueForm form) {
    QString error;
    QString result = personalize(text, columnFields, row, error, form);
    if (!error.isEmpty()) throw PersonalizedTooLarge();
    return result;
}

QString personalize(const QString& text, const ColumnList& columns, const ContactValues& row, ValueForm form) {
    return personalize(text, fieldsOf(columns), row, form);
}

bool CursorContactValues::pastEnd() const {
    return !cursor_.isOpen() || cursor_.position() < 0 || cursor_.position() >= cursor_.count();
}

bool CursorContactValues::hasField(const QString& field) const {
    return cursor_.columns().contains(field, Qt::CaseInsensitive);
}

QString CursorContactValues::fieldText(const QString& field) const {
    const QVariant value = cursor_.value(field);
    return value.isNull() ? QString() : value.toString();
}

}  // namespace tarnwick
