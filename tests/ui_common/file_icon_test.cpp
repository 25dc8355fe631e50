#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/qt_app.h"
#include "ui/common/file_icon.h"

namespace tarnwick {
namespace {

TEST(AddFileIcon, AppendsAnIconForAnExistingFileOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("letter.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();

    QList<QIcon> images{QIcon()};
    EXPECT_FALSE(addFileIcon(dir.filePath("missing.txt"), images));
    EXPECT_EQ(images.size(), 1);
    ASSERT_TRUE(addFileIcon(path, images));
    ASSERT_EQ(images.size(), 2);
    EXPECT_FALSE(images.last().isNull());
}

}  // namespace
}  // namespace tarnwick
