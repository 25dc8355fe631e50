// Column markers ((A)) ... ((Z)) and their replacement by the current
// contact's values: the routine that every sent, tested and previewed message
// goes through.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

#include "base/errors.h"
#include "contacts/column_list.h"

namespace tarnwick {

class ContactCursor;

// What Personalize reads: the contact row at which the working cursor stands.
class ContactValues {
public:
    virtual ~ContactValues() = default;
    // True when the cursor stands past its last row (also for an empty table).
    virtual bool pastEnd() const = 0;
    // Whether the cursor's table has a field of this name.
    virtual bool hasField(const QString& field) const = 0;
    // The field's value in the current row as text; null reads as empty.
    // May throw; Personalize then empties that column's markers.
    virtual QString fieldText(const QString& field) const = 0;
};

// False for exactly the six system fields (case-sensitive), true otherwise.
bool isDataField(const QString& fieldName);

// Markers exist for positions 0 to 25 only.
inline constexpr int kMarkerColumnCount = 26;

// A marker may carry a default for a blank value: "((B|дорогой клиент))" is
// B's value, or the text after "|" when that value is empty or only blanks.
// The default is plain text: it ends at the first "))" and may not hold "((",
// a line break or more than this many characters (otherwise the text is no
// marker and stays as typed); a "|" in it is itself.
inline constexpr qsizetype kMaxMarkerDefaultChars = 256;

// Bit i stands for the letter of position i.
struct MarkerLetters {
    std::uint32_t all = 0;
    // Letters with at least one marker without a default: a blank value of
    // such a column leaves a hole in the message.
    std::uint32_t withoutDefault = 0;
};
// The markers of `text` as written (none that a value would bring in).
MarkerLetters markerLetters(const QString& text);

// The personalised text may hold at most this many bytes, counted as UTF-16
// code units times two (the memory the text takes): the limit an attachment
// file has. It bounds the time and memory one contact row can cost.
inline constexpr qsizetype kMaxPersonalizedBytes = 8000000;

// The operator text (translated) for a contact whose personalised text would
// pass kMaxPersonalizedBytes.
QString personalizedTooLargeText();

// Thrown by the Personalize overloads without an error parameter, with
// personalizedTooLargeText() as its operator text.
class PersonalizedTooLarge : public AppError {
public:
    PersonalizedTooLarge();
    QString operatorText() const { return message(); }
};

// How a value goes into the text. In an HTML body a contact's value is text,
// never markup: `Html` escapes & < > " and ' so that no value can add a tag,
// a picture or a link to the operator's message.
enum class ValueForm { Text, Html };

// `value` with & < > " ' written as HTML character references. A marker's
// default in an HTML body is the operator's HTML text: its character
// references stay, the rest is escaped the same way.
QString htmlEscapedValue(const QString& value);

// `columnFields` are the field names of the grid's column list in position
// order (hidden columns included): position i has the letter 'A' + i.
// Column i replaces its markers in the text that the columns before it left,
// so a marker inside an inserted value is replaced only by a later column.
// Values are inserted literally; a marker with a default takes its default
// instead of a blank value (as the value would go in: escaped in an HTML
// body, then seen by later columns like a value). One scan of the text in the usual case, no
// regular expression; nothing is kept between calls. The work grows with the
// size of the texts produced, which kMaxPersonalizedBytes bounds.
//
// Past the last row the text is empty and `error` too. When the text, or the
// text that any column leaves for the next one, would pass
// kMaxPersonalizedBytes, the work stops: the result is empty and `error`
// holds personalizedTooLargeText(), an error of this contact only (a mailing
// records it for the contact and goes on; a preview shows it instead of the
// body). Otherwise `error` is emptied.
QString personalize(const QString& text, const QStringList& columnFields, const ContactValues& row,
                    QString& error, ValueForm form = ValueForm::Text);
QString personalize(const QString& text, const ColumnList& columns, const ContactValues& row, QString& error,
                    ValueForm form = ValueForm::Text);
// The same, throwing PersonalizedTooLarge instead of filling an error.
QString personalize(const QString& text, const QStringList& columnFields, const ContactValues& row,
                    ValueForm form = ValueForm::Text);
QString personalize(const QString& text, const ColumnList& columns, const ContactValues& row,
                    ValueForm form = ValueForm::Text);

// The current row of a contact view (the working cursor tblCustomers).
class CursorContactValues : public ContactValues {
public:
    explicit CursorContactValues(const ContactCursor& cursor) : cursor_(cursor) {}
    bool pastEnd() const override;
    bool hasField(const QString& field) const override;
    QString fieldText(const QString& field) const override;

private:
    const ContactCursor& cursor_;
};

}  // namespace tarnwick
