/*
 * Builds the attachment list with its resizable panel and keeps the icons shown in it.
 * AttachmentPanel puts the list below another widget in a splitter and remembers its height while
 * it is hidden. AttachmentImages holds two built-in pictures followed by fetched file icons, and
 * callers refer to them by index. An index from fetch is valid until clearFetched.
 */
#include "ui/compose/attachment_images.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/common/file_icon.h"

namespace tarnwick {

QListWidget* makeAttachmentListView(QWidget* parent, const QString& objectName) {
    auto* list = new QListWidget(parent);
    list->setObjectName(objectName);
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(32, 32));
    list->setGridSize(QSize(96, 64));
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setWordWrap(true);
    // Items are kept in sorted order, so a row number does not tell when an item was added.
    list->setSortingEnabled(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

AttachmentPanel::AttachmentPanel(QWidget* page, QWidget* above, const AttachmentPanelNames& names) {
    panel_ = new QWidget(page);
    panel_->setObjectName(names.panel);
    panel_->setMinimumHeight(height_);
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Прикрепленные файлы:"), panel_);
    if (!names.label.isEmpty()) label->setObjectName(names.label);
    list_ = makeAttachmentListView(panel_, names.list);
    label->setBuddy(list_);
    panelLayout->addWidget(label);
    panelLayout->addWidget(list_, 1);

    splitter_ = new QSplitter(Qt::Vertical, page);
    splitter_->setObjectName(names.splitter);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(above);
    // The order of the two addWidget calls matters: setShown and the stretch factors take index 0
    // as the upper widget and 1 as the panel.
    splitter_->addWidget(panel_);
    // When the window grows, the upper widget takes the extra height and the panel keeps its own.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setSizes({400, height_});
}

void AttachmentPanel::setShown(bool show) {
    // A repeated call with true must not undo a height that the operator has dragged since.
    if (show == shown_) return;
    shown_ = show;
    if (show) {
        panel_->show();
        const QList<int> sizes = splitter_->sizes();
        // A hidden panel counts as 0, so sizes {500, 0} with a height_ of 120 become {380, 120}.
        // The max keeps the upper size from going negative in a low window.
        const int total = sizes.value(0) + sizes.value(1);
        splitter_->setSizes({std::max(0, total - height_), height_});
    } else {
        // Measured before hiding, for the next showing. If the page itself is not visible, the
        // height is no real measure and the old value stays.
        if (panel_->isVisible() && panel_->height() > 0) height_ = panel_->height();
        panel_->hide();
    }
}

namespace {

// A page with a red cross.
QIcon drawMissingFileIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(6, 2), QPoint(20, 2), QPoint(26, 8), QPoint(26, 30), QPoint(6, 30)}));
    p.drawLine(20, 2, 20, 8);
    p.drawLine(20, 8, 26, 8);
    p.setPen(QPen(QColor(0xd0, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(10, 12, 22, 26);
    p.drawLine(22, 12, 10, 26);
    return QIcon(pixmap);
}

}  // namespace

AttachmentImages::AttachmentImages() {
    // Index 0 is the missing-file picture and 1 the style's file icon. Drawing and style both need
    // the application object to exist first.
    images_ << drawMissingFileIcon() << QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

int AttachmentImages::fetch(const QString& path) {
    // addFileIcon appends only on success, so the new icon is the last one; the first fetched gets
    // index 2. The same path fetched twice is stored twice.
    if (addFileIcon(path, images_)) return count() - 1;
    return kGenericIcon;
}

// Keeps the two built-in pictures; the next fetch starts again at index 2.
void AttachmentImages::clearFetched() { images_ = images_.mid(0, 2); }

QIcon AttachmentImages::icon(int index) const {
    // An index outside the list, such as -1 or one from before clearFetched, gives the generic
    // icon.
    return index >= 0 && index < count() ? images_.at(index) : images_.at(kGenericIcon);
}

}  // namespace tarnwick
