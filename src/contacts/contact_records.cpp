/*
 * Carries out the grid's commands on a cursor and column list passed in by the caller, and keeps
 * no state of its own. Adding and deleting stop if a pending edit is refused. For the column
 * chooser, fieldChoices makes the lines, checkedPositions turns them back into indexes, and
 * applyColumnChoice uses those on the same list, whose order must not change in between.
 */
#include "contacts/contact_records.h"

namespace tarnwick {

QString contactCountText(const ContactCursor& grid) {
    qint64 n = grid.count();
    if (n < 0) return {};
    // With 4 rows counted and another being typed, the text shows 5.
    if (grid.state() == CursorState::Insert) ++n;
    return QStringLiteral("Контактов: %L1").arg(n);
}

bool gridContextMenuAllowed(const ContactCursor& grid) {
    return grid.isOpen() && !grid.isEmpty() && !grid.isEditing();
}

PostResult appendContact(ContactCursor& grid) {
    if (grid.isEditing()) {
        PostResult posted = grid.post();
        if (!posted.ok) return posted;
    }
    grid.append();
    return {};
}

QString deleteAllMenuText(bool filtered) {
    return filtered ? QStringLiteral("Удалить видимые") : QStringLiteral("Удалить все");
}

QString deleteAllQuestion(bool filtered) {
    return filtered ? QStringLiteral("Вы хотите удалить видимые записи?")
                    : QStringLiteral("Вы хотите удалить все записи?");
}

qint64 deleteAllContacts(ContactCursor& grid, const std::function<bool(const QString&)>& askYes,
                         const std::function<bool(qint64, qint64)>& progress) {
    if (grid.isEmpty()) return 0;
    // Posting comes before the question, so the edit stays posted even when the answer is no.
    if (grid.isEditing() && !grid.post().ok) return 0;
    // A missing askYes counts as a no.
    if (!askYes || !askYes(deleteAllQuestion(grid.isFiltered()))) return 0;
    return grid.deleteAllInView(progress);
}

QList<FieldChoice> fieldChoices(const ColumnList& list) {
    QList<FieldChoice> choices;
    for (const ColumnEntry& entry : list) choices.push_back({entry.title, entry.visible});
    return choices;
}

QList<int> checkedPositions(const QList<FieldChoice>& choices) {
    QList<int> positions;
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].checked) positions << i;
    return positions;
}

QString columnWidthKey(int position) { return QStringLiteral("ColumnWidth") + QString::number(position); }

void applyColumnChoice(ColumnList& list, const QList<int>& checkedPositions, const QString& tableName,
                       ColumnWidthStore& store) {
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        ColumnEntry& entry = list[static_cast<size_t>(i)];
        const bool checked = checkedPositions.contains(i);
        if (checked && !entry.visible) {
            entry.width = store.readWidth(tableName, columnWidthKey(i), kDefaultShownWidth);
            entry.visible = true;
        } else if (!checked && entry.visible) {
            // The width must be stored before it is zeroed: 120 at position 3 goes under
            // ColumnWidth3, where the branch above looks for it.
            store.writeWidth(tableName, columnWidthKey(i), entry.width);
            entry.width = 0;
            entry.visible = false;
        }
    }
}

}  // namespace tarnwick
