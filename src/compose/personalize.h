// Column markers ((A)) ... ((Z)) and their replacement by the current
// contact's values: the routine that every sent, tested and previewed message
// goes through.
#pragma once

#include <QString>
#include <QStringList>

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
bool IsDataField(const QString& fieldName);

// Markers exist for positions 0 to 25 only.
inline constexpr int kMarkerColumnCount = 26;

// `columnFields` are the field names of the grid's column list in position
// order (hidden columns included): position i has the letter 'A' + i.
// Column i replaces its markers in the text that the columns before it left,
// so a marker inside an inserted value is replaced only by a later column.
// Values are inserted literally. One scan of the text in the usual case, no
// regular expression; nothing is kept between calls.
QString Personalize(const QString& text, const QStringList& columnFields, const ContactValues& row);
// The same over the group's column list.
QString Personalize(const QString& text, const ColumnList& columns, const ContactValues& row);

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
