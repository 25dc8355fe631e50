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
    int letter = -1;  // 0..25
    qsizetype length = 0;
    qsizetype defaultStart = 0;
    qsizetype defaultLength = -1;  // -1: no default
    bool hasDefault() const { return defaultLength >= 0; }
};

// What starts at a position: a marker, nothing, or an "((x|" that is no
// marker (text put in later may complete it).
enum class Found : unsigned char { Nothing, Marker, OpenHead };

// The longest marker: "((x|", the longest default and "))".
constexpr qsizetype kMaxMarkerChars = 4 + kMaxMarkerDefaultChars + 2;

// The marker with a default whose "((x|" starts at i, if any, into `m`.
[[gnu::noinline]] Found defaultMarkerAt(const QChar* d, qsizetype n, qsizetype i, int letter, Marker& m) {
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
            return Found::Marker;
        }
        if (x == u'\r' || x == u'\n' || (x == u'(' && next == u'(')) return Found::OpenHead;
    }
    return Found::OpenHead;
}

// The marker starting at i, if any, into `m`. Kept small: it runs at every "(".
inline Found markerAt(const QChar* d, qsizetype n, qsizetype i, Marker& m) {
    if (i < 0 || i + 5 > n) return Found::Nothing;
    if (d[i] != u'(' || d[i + 1] != u'(') return Found::Nothing;
    const char16_t after = d[i + 3].unicode();
    if (after != u')' && after != u'|') return Found::Nothing;
    const char16_t c = d[i + 2].unicode() | 0x20;  // a letter in lower case
    if (c < u'a' || c > u'z') return Found::Nothing;
    const int letter = c - u'a';
    if (after == u'|') return defaultMarkerAt(d, n, i, letter, m);
    if (d[i + 4] != u')') return Found::Nothing;
    m.letter = letter;
    m.length = 5;
    m.defaultLength = -1;
    return Found::Marker;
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
        Marker m;
        if (markerAt(d, n, i, m) == Found::Marker) {
            mask |= LetterMask(1) << m.letter;
            i += m.length;
        } else {
            ++i;
        }
    }
    return mask;
}

// Where a marker that an insertion at `start` may have formed can begin. A
// plain marker, or one whose "((x|" touches the insertion, starts at most four
// characters before it. One whose "((x|" lies further before needs `heads`
// (see replaceMarkers); its default then runs from there to the insertion
// without "((", "))" or a line break, so the look back stops at the first of
// those (the last "((" is the only such start) or at the longest marker.
qsizetype seamStart(const QString& s, qsizetype start, bool heads) {
    const qsizetype near = start - 4;
    if (!heads) return near;
    const QChar* d = s.constData();
    const qsizetype limit = std::max<qsizetype>(0, start - (kMaxMarkerChars - 1));
    for (qsizetype j = std::min(start, s.size()) - 1; j > limit; --j) {
        const char16_t a = d[j - 1].unicode();
        const char16_t b = d[j].unicode();
        if (b == u'\r' || b == u'\n') break;
        if (a == u'(' && b == u'(') return std::min(near, j - 1);
        if (a == u')' && b == u')') break;
    }
    return near;
}

struct Insertion {
    qsizetype start, end;  // [start, end) in the new text
    int letter;
};

// Calls visit(position, marker) for the markers of `text` from left to right
// as a regular expression scan finds them: matches do not overlap. Stops when
// visit returns false; returns false then. `openHead` is set when an "((x|"
// that is no marker was passed.
template <typename Visit>
bool forEachMarker(const QString& text, Visit visit, bool* openHead = nullptr) {
    const QChar* d = text.constData();
    const qsizetype n = text.size();
    const QStringView view(text);
    for (qsizetype i = 0; i + 5 <= n;) {
        i = view.indexOf(u'(', i);
        if (i < 0 || i + 5 > n) break;
        Marker m;
        const Found found = markerAt(d, n, i, m);
        if (found != Found::Marker) {
            if (found == Found::OpenHead && openHead) *openHead = true;
            ++i;
            continue;
        }
        if (!visit(i, m)) return false;
        i += m.length;
    }
    return true;
}

// A character of HTML text other than "&": as itself, or its reference.
void appendHtmlTextChar(QChar c, QString& out) {
    switch (c.unicode()) {
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        default: out += c;
    }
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
        if (c != u'&') {
            appendHtmlTextChar(c, out);
            continue;
        }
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
                    // One look at the value for both: whether it is blank, and whether it holds a "|".
                    bool blank = true;
                    bool bar = false;
                    for (QChar c : std::as_const(values_[letter])) {
                        bar = bar || c == u'|';
                        blank = blank && c.isSpace();
                    }
                    blank_[letter] = blank;
                    if (bar) barLetters_ |= LetterMask(1) << letter;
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
        if (!defaultTaken(m)) return values_[m.letter];
        return defaultInsertion(text, m);
    }

    bool defaultTaken(const Marker& m) const { return m.hasDefault() && blank_[m.letter]; }
    // Letters whose value holds a "|".
    LetterMask barLetters() const { return barLetters_; }

private:
    [[gnu::noinline]] QStringView defaultInsertion(const QString& text, const Marker& m) {
        const QStringView given = QStringView(text).mid(m.defaultStart, m.defaultLength);
        if (form_ == ValueForm::Text) return given;
        scratch_ = htmlEscapedDefault(given);
        return scratch_;
    }

    enum : unsigned char { kUnknown, kKeep, kReplace };
    const QStringList& fields_;
    const ContactValues& row_;
    const int count_;
    const ValueForm form_;
    unsigned char state_[kMarkerColumnCount] = {};
    bool blank_[kMarkerColumnCount] = {};
    LetterMask barLetters_ = 0;
    QString values_[kMarkerColumnCount];
    QString scratch_;
};

// One left-to-right scan of `text`, as a regular expression replace would do
// it: each marker whose letter `replaces` accepts becomes its insertion, and
// inserted text is not looked at again. Fills `out` (room for `sizeHint`
// characters first) and `inserted` only when something was replaced. False,
// as soon as it is known, when the new text would pass kMaxChars.
//
// `heads` tells whether the new text may hold an "((x|" that a marker formed
// across an insertion could start with further back than four characters:
// its "|" is then in an inserted text, in an "((x|" of `text` that was no
// marker, or within three characters after a replaced marker.
template <typename Replaces>
bool replaceMarkers(const QString& text, Replaces replaces, ColumnValues& values, qsizetype sizeHint, QString& out,
                    std::vector<Insertion>& inserted, bool& heads) {
    const qsizetype n = text.size();
    const QChar* d = text.constData();
    const QStringView view(text);
    qsizetype copied = 0;
    bool openHead = false;
    bool bars = false;
    LetterMask valueLetters = 0;
    const bool fits = forEachMarker(
        text,
        [&](qsizetype i, const Marker& m) {
            if (!replaces(m.letter)) return true;
            const QStringView v = values.insertion(text, m);
            if (out.size() + (i - copied) + v.size() > kMaxChars) return false;
            if (inserted.empty()) out.reserve(std::min(sizeHint, kMaxChars));
            out.append(view.mid(copied, i - copied));
            const qsizetype start = out.size();
            out.append(v);
            inserted.push_back({start, out.size(), m.letter});
            copied = i + m.length;
            if (values.defaultTaken(m)) bars = bars || v.contains(u'|');
            else valueLetters |= LetterMask(1) << m.letter;
            const qsizetype k = copied;
            bars = bars || (k < n && d[k] == u'|') || (k + 1 < n && d[k + 1] == u'|') ||
                   (k + 2 < n && d[k + 2] == u'|');
            return true;
        },
        &openHead);
    heads = openHead || bars || (valueLetters & values.barLetters()) != 0;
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
    bool heads = false;
    if (!replaceMarkers(text, [letter](int found) { return found == letter; }, values, size, out, inserted, heads))
        return std::nullopt;
    LetterMask after = before & ~(LetterMask(1) << letter);
    if (inserted.empty()) return after;
    text = std::move(out);
    for (const Insertion& ins : inserted) after |= markersIn(text, seamStart(text, ins.start, heads), ins.end);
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
    bool heads = false;
    if (!replaceMarkers(text, [&values](int letter) { return values.replaces(letter); }, values, text.size() + 256,
                        out, inserted, heads))
        return SingleScan::NeedsPasses;
    if (inserted.empty()) {
        result = text;
        return SingleScan::Done;
    }
    for (const Insertion& ins : inserted) {
        LetterMask near = markersIn(out, seamStart(out, ins.start, heads), ins.end);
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
        if (c == u'&')
            out += QLatin1String("&amp;");
        else
            appendHtmlTextChar(c, out);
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
