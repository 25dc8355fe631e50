/*
 * Checks attachment entries that stand for a different file per contact: a folder plus a marker
 * such as "((D))", with the file name taken from that column. The first test parses entry strings,
 * the second resolves names against a temporary folder holding real files, a sub folder and links,
 * and the third covers columns that give no name. MapRow stands in for the contact, so no database
 * is needed. In the second test each value goes through resolveContactFile, which returns an error
 * text, and then through contactAttachments, which throws ContactFileMissing for the same failure.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include "compose/contact_files.h"
#include "compose/personalize.h"
#include "contacts/column_list.h"

using namespace tarnwick;

namespace {

// Keeps an absent field apart from an empty one: hasField is false for a key that is not in the
// map, while fieldText gives an empty string in both cases.
class MapRow : public ContactValues {
public:
    explicit MapRow(QMap<QString, QString> values) : values_(std::move(values)) {}
    bool pastEnd() const override { return false; }
    bool hasField(const QString& field) const override { return values_.contains(field); }
    QString fieldText(const QString& field) const override { return values_.value(field); }

private:
    QMap<QString, QString> values_;
};

// A failed ASSERT_TRUE returns from this helper only, so the calling test runs on without the
// file. The QFile destructor closes the file, so the bytes are written before the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

TEST(ContactFileEntry, IsAFolderAndAMarkerAndNothingElse) {
    const std::optional<ContactFileEntry> entry = contactFileEntry(QStringLiteral("/srv/invoices/((D))"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->folder, QStringLiteral("/srv/invoices"));
    // Letters are positions counted from zero: A is 0, so D is 3.
    EXPECT_EQ(entry->letter, 3);
    // The trailing slash of the folder must not be doubled.
    EXPECT_EQ(contactFileEntryPath(QStringLiteral("/srv/invoices/"), 3), QStringLiteral("/srv/invoices/((D))"));
    EXPECT_EQ(contactFileEntry(QStringLiteral("/srv/((d))"))->letter, 3);
    // Each path breaks one part of the form: no marker, text after it, two letters, no folder, a
    // digit, text before it.
    for (const char* path : {"/srv/invoice.pdf", "/srv/((D)).pdf", "/srv/((DD))", "((D))", "/srv/((1))", "/srv/x((D))"})
        EXPECT_FALSE(contactFileEntry(QString::fromUtf8(path))) << path;
    const QStringList entries = {"/a/x.pdf", "/srv/((D))", "/b/y.pdf"};
    EXPECT_TRUE(hasContactFileEntries(entries));
    EXPECT_EQ(fixedAttachments(entries), QStringList({"/a/x.pdf", "/b/y.pdf"}));
}

// The column's value names a file of the folder and nothing else: every
// other value, and a file that is not there, is that contact's error.
TEST(ContactFile, OnlyAFileOfTheFolderIsTaken) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath(QStringLiteral("invoices"));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + QStringLiteral("/счет 17.pdf"), "%PDF-1.4 seventeen");
    writeFile(root.filePath(QStringLiteral("secret.txt")), "outside");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    writeFile(folder + QStringLiteral("/sub/inner.pdf"), "inner");
    // Three links follow: one to a file outside the folder, one to a file inside it, one to the
    // parent folder. Only the target decides whether a link is accepted.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("secret.txt")), folder + QStringLiteral("/leaves.txt")));
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/счет 17.pdf"), folder + QStringLiteral("/stays.pdf")));
    ASSERT_TRUE(QFile::link(root.path(), folder + QStringLiteral("/up")));

    const ColumnList columns = buildDefaultColumns();  // D is Field2
    const ContactFileEntry entry{folder, 3};
    const struct {
        const char* name;
        QString value;
        QString file;  // the file taken, relative to the folder; empty: none
        const char* error;  // a piece of the error text
    } cases[] = {
        {"present", "счет 17.pdf", "счет 17.pdf", ""},
        {"link that stays inside", "stays.pdf", "счет 17.pdf", ""},
        {"missing", "счет 18.pdf", "", "не найден в папке"},
        {"empty", "", "", "нет имени файла"},
        {"blanks", "  ", "", "нет имени файла"},
        {"parent folder", "../secret.txt", "", "без папки"},
        {"dot dot", "..", "", "без папки"},
        {"dot", ".", "", "без папки"},
        {"absolute path", root.filePath(QStringLiteral("secret.txt")), "", "без папки"},
        {"sub folder", "sub/inner.pdf", "", "без папки"},
        {"backslash", "sub\\inner.pdf", "", "без папки"},
        {"link that leaves the folder", "leaves.txt", "", "за пределы папки"},
        {"link to a folder outside", "up", "", "за пределы папки"},
        {"a folder, not a file", "sub", "", "не удается прочитать"},
    };
    for (const auto& c : cases) {
        const MapRow row({{"Email", "a@b.c"}, {"Field0", "Анна"}, {"Field2", c.value}});
        const ContactFile file = resolveContactFile(entry, columns, row);
        if (c.file.isEmpty()) {
            EXPECT_FALSE(file.found()) << c.name;
            EXPECT_TRUE(file.path.isEmpty()) << c.name;
            EXPECT_TRUE(file.error.startsWith(QStringLiteral("Файл вложения"))) << c.name << ": " << file.error.toStdString();
            EXPECT_TRUE(file.error.contains(QString::fromUtf8(c.error))) << c.name << ": " << file.error.toStdString();
            // The fixed path in front does not rescue the list: one contact file that cannot be
            // resolved makes the whole call throw.
            EXPECT_THROW((void)contactAttachments({"/x/fixed.pdf", contactFileEntryPath(folder, 3)}, columns, row),
                         ContactFileMissing)
                << c.name;
        } else {
            EXPECT_TRUE(file.found()) << c.name << ": " << file.error.toStdString();
            // The path returned is the link's target, so "stays.pdf" gives "счет 17.pdf". The
            // folder is made canonical here too, because the temporary directory may itself be
            // reached through a link.
            EXPECT_EQ(file.path, QDir(folder).canonicalPath() + QLatin1Char('/') + c.file) << c.name;
            // Fixed attachments pass through unchanged and keep their place in the order.
            EXPECT_EQ(contactAttachments({"/x/fixed.pdf", contactFileEntryPath(folder, 3)}, columns, row),
                      QStringList({"/x/fixed.pdf", file.path}))
                << c.name;
        }
    }
}

TEST(ContactFile, AColumnWithoutValuesOrASystemColumnNamesNoFile) {
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("1")), "x");
    const ColumnList columns = buildDefaultColumns();
    const MapRow row({{"Email", "a@b.c"}, {"Sent", "1"}});
    // Field2 is not in the row; J is SendError, a system column; Z lies past the list.
    for (int letter : {3, 9, 25}) EXPECT_FALSE(resolveContactFile({root.path(), letter}, columns, row).found()) << letter;
}

}  // namespace
