// The contact grid's commands without the widget: the contact count, adding
// and deleting rows, the texts of the delete menu, the column chooser with
// its remembered widths, and the field selection list shared with the export.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "contacts/column_list.h"
#include "contacts/contact_cursor.h"

namespace tarnwick {

// "Контактов: N" for the grid's view, one more while a new row is typed;
// empty when the view cannot tell.
QString contactCountText(const ContactCursor& grid);

// The grid's context menu opens only on an open, non-empty view that is
// not editing or inserting.
bool gridContextMenuAllowed(const ContactCursor& grid);

// "Добавить": posts a pending edit first (a refused one stops here and is
// returned), then starts a new empty row.
PostResult appendContact(ContactCursor& grid);

// "Удалить видимые" with a filter on, "Удалить все" otherwise; the question
// asked before deleting them.
QString deleteAllMenuText(bool filtered);
QString deleteAllQuestion(bool filtered);

// "Удалить видимые"/"Удалить все": posts a pending edit, asks (Yes: true),
// then deletes the rows in view in one transaction. Returns the rows deleted;
// 0 when the view is empty, the edit is refused, or the operator says no.
qint64 deleteAllContacts(ContactCursor& grid, const std::function<bool(const QString& question)>& askYes,
                         const std::function<bool(qint64, qint64)>& progress = {});

// One line of the field selection dialog.
struct FieldChoice {
    QString title;
    bool checked = false;
};
// Every entry of the list in order, checked when visible.
QList<FieldChoice> fieldChoices(const ColumnList& list);
// Positions of the checked lines, ascending.
QList<int> checkedPositions(const QList<FieldChoice>& choices);

// Where hidden columns keep their widths: the settings file's section named
// after the group's table, keys "ColumnWidth<position>". Read and written at
// once, not with the other settings at exit.
class ColumnWidthStore {
public:
    virtual ~ColumnWidthStore() = default;
    virtual int readWidth(const QString& section, const QString& key, int fallback) = 0;
    virtual void writeWidth(const QString& section, const QString& key, int width) = 0;
};

inline constexpr int kDefaultShownWidth = 75;
QString columnWidthKey(int position);

// After "ОК" of the column chooser: a checked hidden column comes back with
// its remembered width (75 when none), an unchecked visible one remembers
// its width and hides. Others are left alone.
void applyColumnChoice(ColumnList& list, const QList<int>& checkedPositions, const QString& tableName,
                       ColumnWidthStore& store);

}  // namespace tarnwick
