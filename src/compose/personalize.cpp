#include "compose/personalize.h"

#include "contacts/contact_cursor.h"
#include "contacts/schema.h"
#include "base/translation.h"

#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

namespace {

using LetterMask = std::uint32_t;

// kMaxPersonalizedBytes in characters.
constexpr qsizetype kMaxChars = kMaxPersonalizedBytes / qsizetype(sizeof(QChar));

constexpr const char kTooLargeText[] = "Персонализированное сообщение слишком большое";

// The letter index 0..25 of a marker "((x))" starting at i, else -1.
inline int markerAt(const QChar* d, qsizetype n, qsizetype i) {
    if (i < 0 || i + 5 > n) return -1;
    if (d[i] != u'(' || d[i + 1] != u'(' || d[i + 3] != u')' || d[i + 4] != u')') return -1;
    const char16_t c = d[i + 2].unicode();
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a';
    return -1;
}

// Letters of the markers that start in [from, to). Two markers never overlap
// ("((x))" has a letter where another would need its second "("), so after a
// marker the scan goes on behind it.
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
        const int letter = markerAt(d, n, i);
        if (letter >= 0) {
            mask |= LetterMask(1) << letter;
            i += 5;
        } else {
            ++i;
        }
    }
    return mask;
}

struct Insertion {
    qsizetype start, end;  // [start, end) in the new text
    int letter;
};

// Calls visit(position, letter) for the markers of `text` from left to right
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
        const int letter = markerAt(d, n, i);
        if (letter < 0) {
            ++i;
            continue;
        }
        if (!visit(i, letter)) return false;
        i += 5;
    }
    return true;
}

// One left-to-right scan of `text`, as a regular expression replace would do
// it: each marker whose letter `replaces` accepts becomes `value(letter)`,
// and inserted values are not looked at again. Fills `out` (room for
// `sizeHint` characters first) and `inserted` only when something was
// replaced. False, as soon as it is known, when the new text would pass
// kMaxChars.
template <typename Replaces, typename Value>
bool replaceMarkers(const QString& text, Replaces replaces, Value value, qsizetype sizeHint, QString& out,
                    std::vector<Insertion>& inserted) {
    const qsizetype n = text.size();
    const QStringView view(text);
    qsizetype copied = 0;
    const bool fits = forEachMarker(text, [&](qsizetype i, int letter) {
        if (!replaces(letter)) return true;
        const QString& v = value(letter);
        if (out.size() + (i - copied) + v.size() > kMaxChars) return false;
        if (inserted.empty()) out.reserve(std::min(sizeHint, kMaxChars));
        out.append(view.mid(copied, i - copied));
        const qsizetype start = out.size();
        out.append(v);
        inserted.push_back({start, out.size(), letter});
        copied = i + 5;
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
std::optional<LetterMask> replacePass(QString& text, int letter, const QString& value, LetterMask before) {
    // Counted first, so that a text too large is never built and one that
    // fits is built without growing.
    qsizetype count = 0;
    forEachMarker(text, [&](qsizetype, int found) {
        count += found == letter;
        return true;
    });
    const qsizetype size = text.size() + count * (value.size() - 5);
    if (size > kMaxChars) return std::nullopt;
    QString out;
    std::vector<Insertion> inserted;
    inserted.reserve(static_cast<std::size_t>(count));
    if (!replaceMarkers(
            text, [letter](int found) { return found == letter; },
            [&value](int) -> const QString& { return value; }, size, out, inserted))
        return std::nullopt;
    LetterMask after = before & ~(LetterMask(1) << letter);
    if (inserted.empty()) return after;
    text = std::move(out);
    for (const Insertion& ins : inserted) after |= markersIn(text, ins.start - 4, ins.end);
    return after;
}

}  // namespace

bool isDataField(const QString& fieldName) {
    // Names as the schema writes them: a field named in another case is data.
    const std::vector<QString>& system = systemColumns();
    return std::none_of(system.begin(), system.end(), [&](const QString& s) { return s == fieldName; });
}

namespace {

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
                        if (form_ == ValueForm::Html) values_[letter] = htmlEscapedValue(values_[letter]);
                    } catch (...) {
                        values_[letter].clear();  // an unreadable value empties this column's markers
                    }
                }
            }
        }
        return state_[letter] == kReplace;
    }
    const QString& value(int letter) const { return values_[letter]; }

private:
    enum : unsigned char { kUnknown, kKeep, kReplace };
    const QStringList& fields_;
    const ContactValues& row_;
    const int count_;
    const ValueForm form_;
    unsigned char state_[kMarkerColumnCount] = {};
    QString values_[kMarkerColumnCount];
};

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
        const std::optional<LetterMask> after = replacePass(result, i, values.value(i), pending);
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
    if (!replaceMarkers(
            text, [&values](int letter) { return values.replaces(letter); },
            [&values](int letter) -> const QString& { return values.value(letter); }, text.size() + 256, out,
            inserted))
        return SingleScan::NeedsPasses;
    if (inserted.empty()) {
        result = text;
        return SingleScan::Done;
    }
    for (const Insertion& ins : inserted) {
        LetterMask near = markersIn(out, ins.start - 4, ins.end);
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
