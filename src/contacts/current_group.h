// The group whose contacts the steps work on: its table and column list.
// The Contacts page changes it; the other steps read it and hear of changes.
#pragma once

#include <QObject>
#include <QString>

#include "contacts/column_list.h"

namespace tarnwick {

class CurrentGroup : public QObject {
    Q_OBJECT
public:
    QString table() const { return table_; }
    ColumnList& columns() { return columns_; }
    const ColumnList& columns() const { return columns_; }

    void set(const QString& table, ColumnList columns) {
        table_ = table;
        columns_ = std::move(columns);
        emit changed();
    }
    // After the column list was edited in place (hidden, moved, widened).
    void columnsEdited() { emit changed(); }

signals:
    void changed();

private:
    QString table_;
    ColumnList columns_;
};

}  // namespace tarnwick
