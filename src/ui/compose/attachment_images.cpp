#include "ui/compose/attachment_images.h"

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
    list->setSortingEnabled(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

AttachmentPanel makeAttachmentPanel(QWidget* page, QWidget* above, const AttachmentPanelNames& names,
                                    int minimumHeight, int height) {
    auto* panel = new QWidget(page);
    panel->setObjectName(names.panel);
    panel->setMinimumHeight(minimumHeight);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Прикрепленные файлы:"), panel);
    if (!names.label.isEmpty()) label->setObjectName(names.label);
    QListWidget* list = makeAttachmentListView(panel, names.list);
    label->setBuddy(list);
    panelLayout->addWidget(label);
    panelLayout->addWidget(list, 1);

    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->setObjectName(names.splitter);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(above);
    splitter->addWidget(panel);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({400, height});
    return {panel, list, splitter};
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
    images_ << drawMissingFileIcon() << QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

int AttachmentImages::fetch(const QString& path) {
    if (addFileIcon(path, images_)) return count() - 1;
    return kGenericIcon;
}

void AttachmentImages::clearFetched() { images_ = images_.mid(0, 2); }

QIcon AttachmentImages::icon(int index) const {
    return index >= 0 && index < count() ? images_.at(index) : images_.at(kGenericIcon);
}

}  // namespace tarnwick
