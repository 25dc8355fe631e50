/*
 * A contact table in which scrolling changes the current row. Scroll bar steps become row numbers
 * for goToRow, while dragging the thumb sets the current row directly after giving prefetch a
 * chance to load it. Some keys turn into signals while no cell editor is open, and a dropped CSV
 * file is reported through a signal, so the owner decides what happens. With no model or no rows,
 * scrolling leaves the current row alone.
 */
#include "ui/contacts/contact_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>

namespace tarnwick {

ContactGrid::ContactGrid(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("dbgCustomers"));
    // Makes the scroll bar count rows instead of pixels, which the SliderMove case depends on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    // Rows keep one common height, so visibleRowCount can divide by the default section size.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Rows outside the table are clamped, so paging past the end lands on the last row: with 100 rows,
// 95 + 20 becomes 99.
void ContactGrid::goToRow(qint64 row) {
    if (model() == nullptr || model()->rowCount() == 0) return;
    row = std::clamp<qint64>(row, 0, model()->rowCount() - 1);
    int column = currentIndex().isValid() ? currentIndex().column() : -1;
    // A missing or hidden current column is replaced by the first one not hidden, in the model's
    // order and not in the order the user may have dragged the headers into.
    if (column < 0 || isColumnHidden(column)) {
        column = 0;
        while (column < model()->columnCount() && isColumnHidden(column)) ++column;
    }
    const QModelIndex index = model()->index(static_cast<int>(row), column);
    setCurrentIndex(index);
    scrollTo(index);
}

// Counts whole rows: a viewport 210 high with rows of 20 gives 10. The result is at least 1, so a
// page step still moves in a very low window.
int ContactGrid::visibleRowCount() const {
    const int height = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, viewport()->height() / height);
}

namespace {

// The editing state is checked first, because a visible child of the viewport is taken for the
// editor merely on that ground. Null means there is nothing to commit or close.
QWidget* openEditor(const ContactGrid& grid) {
    if (!grid.editorOpen()) return nullptr;
    // The cell editor is a child of the viewport, as long as it is open.
    for (QWidget* child : grid.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) return child;
    return nullptr;
}

}  // namespace

// Writes the text to the model through the delegate but leaves the editor open.
void ContactGrid::commitEditor() {
    if (QWidget* editor = openEditor(*this)) commitData(editor);
}

// NoHint closes the editor without moving to another cell and without submitting or reverting the
// model's row.
void ContactGrid::dropEditor() {
    if (QWidget* editor = openEditor(*this)) closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void ContactGrid::verticalScrollbarAction(int action) {
    QTableView::verticalScrollbarAction(action);
    if (model() == nullptr || model()->rowCount() == 0) return;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: goToRow(row + 1); break;
    case QAbstractSlider::SliderSingleStepSub: goToRow(row - 1); break;
    case QAbstractSlider::SliderPageStepAdd: goToRow(row + visibleRowCount()); break;
    case QAbstractSlider::SliderPageStepSub: goToRow(row - visibleRowCount()); break;
    case QAbstractSlider::SliderToMinimum: goToRow(0); break;
    case QAbstractSlider::SliderToMaximum: goToRow(model()->rowCount() - 1); break;
    case QAbstractSlider::SliderMove: {
        // The thumb stands for a row number: the row at the top is that row.
        const int target = verticalScrollBar()->sliderPosition();
        if (prefetch) prefetch(target);
        // Without a current cell the column is -1, so column 0 is used.
        const QModelIndex index = model()->index(target, std::max(0, currentIndex().column()));
        setCurrentIndex(index);
        break;
    }
    default: break;
    }
}

namespace {

// The one local CSV file a drag carries; empty for anything else.
QString droppedCsvFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    // Judged by the file name alone, in either case of letters: "LIST.CSV" passes, and the content
    // is not read.
    return path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? path : QString();
}

}  // namespace

void ContactGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedCsvFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

// Repeats the test made on entry, because the base class would judge the drag by what the model
// accepts.
void ContactGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedCsvFile(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void ContactGrid::dropEvent(QDropEvent* event) {
    // The path is copied into the queued call below, since the event and its data are gone by the
    // time that runs.
    const QString path = droppedCsvFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The import dialog is modal: it opens once the drag has ended.
    QMetaObject::invokeMethod(this, [this, path] { emit csvFileDropped(path); }, Qt::QueuedConnection);
}

void ContactGrid::keyPressEvent(QKeyEvent* event) {
    if (!editorOpen()) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: emit enterPressed(); return;
        case Qt::Key_Escape: emit escapePressed(); return;
        case Qt::Key_Insert:
            // With a modifier held, as in Shift+Insert, the key goes on to the table view instead.
            if (event->modifiers() == Qt::NoModifier) {
                emit insertPressed();
                return;
            }
            break;
        case Qt::Key_Delete:
            if (event->modifiers() == Qt::NoModifier) {
                emit deletePressed();
                return;
            }
            break;
        default: break;
        }
    } else if (event->key() == Qt::Key_Insert || event->key() == Qt::Key_Delete) {
        // The keys act on the cell text while its editor is open.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace tarnwick
