// The grid's model over tblCustomersGrid: one column per entry of the
// group's column list, one row per contact in view (one more while a new
// row is typed). Rows are read through the cursor, which fetches them in
// blocks as the grid paints them, so a million contacts cost a few blocks.
#pragma once

#include <QAbstractTableModel>

#include <functional>

#include "contacts/column_list.h"
#include "contacts/contact_cursor.h"

namespace tarnwick {

class ContactTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ContactTableModel(ContactCursor& grid, const ColumnList& columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A cell typed into the grid goes into the cursor's row being edited.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // The grid's Enter (and leaving a row with its editor open): post the row.
    bool submit() override;
    // Esc in the cell editor: the row's changes are dropped.
    void revert() override;

    // The cursor or the column list changed: the grid reads everything again.
    void reload();
    // The rows' contents changed (a row was stored): the grid repaints them,
    // keeping its current cell unless the number of rows changed.
    void refreshRows();

    // Posts the row; false when refused (the hook has shown why).
    std::function<bool()> postRow;
    // The row's changes were dropped.
    std::function<void()> rowCancelled;

private:
    // The look and the tooltip of a row with a bounce or unsubscribe mark.
    QVariant markData(qint64 row, int role) const;

    ContactCursor& grid_;
    const ColumnList& columns_;
    int shownRows_ = 0;
};

}  // namespace tarnwick
