// The image list of the attachment lists (ilEmailFileList): the fixed
// missing-file and generic-file icons at 0 and 1, then desktop file icons.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>

class QListWidget;
class QSplitter;
class QWidget;

namespace tarnwick {

// An attachment list as both steps show it: large icons in a grid, sorted,
// several selectable, not editable.
QListWidget* makeAttachmentListView(QWidget* parent, const QString& objectName);

// The labelled attachment list under `above` in a vertical splitter of
// `page`, as the Message and Preview steps show it: the list keeps its height
// when the page grows, and a hidden panel gives its room to `above` and gets
// the height it had back when shown again. Empty names are not set. The
// widgets belong to `page`.
struct AttachmentPanelNames {
    QString panel, label, list, splitter;
};
class AttachmentPanel {
public:
    AttachmentPanel(QWidget* page, QWidget* above, const AttachmentPanelNames& names);

    QListWidget* list() const { return list_; }
    QSplitter* splitter() const { return splitter_; }
    bool isShown() const { return shown_; }
    void setShown(bool show);

private:
    QWidget* panel_;
    QListWidget* list_;
    QSplitter* splitter_;
    bool shown_ = true;
    int height_ = 95;
};

class AttachmentImages {
public:
    static constexpr int kMissingIcon = 0;
    static constexpr int kGenericIcon = 1;

    AttachmentImages();
    // Appends the desktop's icon of the file; its index, or kGenericIcon when
    // the desktop has none.
    int fetch(const QString& path);
    // Drops the fetched icons, keeping the two fixed ones.
    void clearFetched();
    QIcon icon(int index) const;
    int count() const { return static_cast<int>(images_.size()); }

private:
    QList<QIcon> images_;
};

}  // namespace tarnwick
