#include "ui/common/file_icon.h"

#include <QFileIconProvider>
#include <QFileInfo>

namespace tarnwick {

bool addFileIcon(const QString& path, QList<QIcon>& images) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return false;
    const QFileIconProvider provider;
    const QIcon icon = provider.icon(info);
    if (icon.isNull()) return false;
    // One image of the large-icon size, with its alpha as the mask.
    const QPixmap pixmap = icon.pixmap(32, 32);
    if (pixmap.isNull()) return false;
    images.append(QIcon(pixmap));
    return true;
}

}  // namespace tarnwick
