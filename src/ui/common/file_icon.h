// The desktop's icon of a file, for the attachment list.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>

namespace tarnwick {

// Appends the large icon of the file at path to images and returns true; a
// missing file or a file without icon gives false and leaves images alone.
bool addFileIcon(const QString& path, QList<QIcon>& images);

}  // namespace tarnwick
