/*
 * Presents the rows of a contact cursor as a Qt table and writes cell edits back through it. Rows
 * are read from the cursor by number, except the one being inserted or edited, whose pending
 * values come from the cursor's current record. setData() opens an edit on the first changed cell;
 * submit() then hands the row to postRow, and revert() cancels it. The model does not watch the
 * cursor, so code that changes it elsewhere has to call reload() or refreshRows().
 */
#include "ui/contacts/contact_table_model.h"

#include <QApplication>
#include <QDate>
#include <QFont>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <limits>

#include "contacts/bounce_marks.h"
#include "contacts/schema.h"

namespace tarnwick {

ContactTableModel::ContactTableModel(ContactCursor& grid, const ColumnList& columns, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), columns_(columns) {}

int ContactTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !grid_.isOpen()) return 0;
    qint64 n = grid_.count();
    // The row being inserted is not part of count(); it shows as one more at the end. With 5
    // contacts it is row 5, the sixth line.
    if (grid_.state() == CursorState::Insert) ++n;
    // The grid counts rows in int; a bigger group shows its first 2^31 - 1.
    return static_cast<int>(std::min<qint64>(n, std::numeric_limits<int>::max()));
}

int ContactTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ContactTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
    if (role == Qt::FontRole || role == Qt::ToolTipRole) return markData(index.row(), role);
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const ColumnEntry& entry = columns_[static_cast<size_t>(index.column())];
    if (entry.fieldName.isEmpty()) return {};
    const qint64 row = index.row();
    QVariant value;
    if (grid_.state() == CursorState::Insert && row == grid_.count()) {
        value = grid_.value(entry.fieldName);
    } else if (grid_.state() == CursorState::Edit && row == grid_.position()) {
        value = grid_.value(entry.fieldName);
    } else {
        value = grid_.valueAt(row, entry.fieldName);
    }
    // A null reads as an empty string in both roles. Otherwise the editor gets the value with its
    // own type, and only the display gets text in the locale's format.
    if (role == Qt::EditRole || !value.isValid() || value.isNull()) return value.isNull() ? QVariant(QString()) : value;
    switch (value.typeId()) {
    case QMetaType::QDate: return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QTime: return QLocale().toString(value.toTime(), QLocale::LongFormat);
    case QMetaType::QDateTime: return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    default: return value.toString();
    }
}

QVariant ContactTableModel::markData(qint64 row, int role) const {
    // The new row lies past the last stored one, so there is no mark to read by row number yet.
    if (grid_.state() == CursorState::Insert && row == grid_.count()) return {};
    const int mark = grid_.valueAt(row, kColBounceMark).toInt();
    if (mark == 0) return {};
    if (role == Qt::FontRole) {
        // A contact later mailings leave out reads struck through, in the desktop's font.
        QFont font = QApplication::font();
        font.setStrikeOut(true);
        return font;
    }
    QString tip = bounceMarkText(mark, grid_.valueAt(row, kColBounceStatus).toString());
    const QString reason = grid_.valueAt(row, kColBounceReason).toString();
    if (!reason.isEmpty()) tip += QStringLiteral("\n") + reason;
    const QVariant date = grid_.valueAt(row, kColBounceDate);
    if (!date.isNull()) tip += QStringLiteral("\n") + date.toString();
    return tip;
}

QVariant ContactTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    return columns_[static_cast<size_t>(section)].title;
}

Qt::ItemFlags ContactTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const ColumnEntry& entry = columns_[static_cast<size_t>(index.column())];
    if (!entry.readOnly && !entry.fieldName.isEmpty()) flags |= Qt::ItemIsEditable;
    return flags;
}

bool ContactTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable)) return false;
    const qint64 row = index.row();
    const ColumnEntry& entry = columns_[static_cast<size_t>(index.column())];
    // setValue() takes no row, so while a row is open, cells of other rows are refused; otherwise
    // their text would land in the open row.
    if (grid_.state() == CursorState::Insert) {
        if (row != grid_.count()) return false;
    } else if (grid_.state() == CursorState::Edit) {
        if (row != grid_.position()) return false;
    } else {
        // The move comes first because value(), edit() and setValue() act on the cursor's current
        // row. The cursor stays there even if the text proves unchanged.
        if (!grid_.moveTo(row)) return false;
        // Unchanged text starts no edit.
        if (grid_.value(entry.fieldName).toString() == value.toString()) return false;
        grid_.edit();
    }
    grid_.setValue(entry.fieldName, value);
    emit dataChanged(index, index);
    return true;
}

// Without a postRow handler this reports success and leaves the cursor as it is.
bool ContactTableModel::submit() { return postRow ? postRow() : true; }

void ContactTableModel::revert() {
    if (!grid_.isEditing()) return;
    grid_.cancel();
    if (rowCancelled) rowCancelled();
}

void ContactTableModel::reload() {
    beginResetModel();
    // shownRows_ keeps the row count the views were last told, for refreshRows() to compare with.
    shownRows_ = rowCount();
    endResetModel();
}

void ContactTableModel::refreshRows() {
    // A changed count needs a full reset: if 5 rows were shown and an insert makes it 6,
    // dataChanged alone would not add the row. With an equal count the views only repaint, keeping
    // selection and scroll position.
    if (rowCount() != shownRows_) {
        reload();
        return;
    }
    if (shownRows_ > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(shownRows_ - 1, columnCount() - 1));
}

}  // namespace tarnwick
