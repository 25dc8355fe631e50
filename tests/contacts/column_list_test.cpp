/*
 * Exercises a contact table's column list: lettered titles, the appended status columns, and the
 * round trip through a file kept per table. The fixture opens a database and ensures its base
 * tables before each test body. Some tests write raw bytes straight into the list file, so the
 * loader and the saver can each be checked against known content.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "contacts/column_list.h"
#include "base/data_folder.h"
#include "contacts/database.h"

using namespace tarnwick;

namespace {

struct ColumnListTest : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(cdb.openDatabase());
        cdb.ensureBaseTables();
    }
    void writeListFile(const QByteArray& data) {
        QFile f(columnListFilePath("Customers"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    ContactDatabase cdb;
};

TEST(ColumnListDefaults, StatusColumnsTakeTheLettersOfTheirPositions) {
    ColumnList list = {{"Email", "A - E-mail", 80, true, false}, {"Field0", "B - x", 80, true, false}};
    // Two columns already hold A and B, so the four appended ones start at C and end at F.
    addStatusColumns(list);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[2].title, "C - Дата отправки");
    EXPECT_EQ(list[5].title, "F - Ошибка отправки");
    EXPECT_EQ(list[5].fieldName, "SendError");
}

TEST(ColumnListDefaults, LettersFollowPositions) {
    // Letters have no zero digit: single letters fill 0 to 25, the 26 * 26 pairs fill 26 to 701,
    // so 702 is the first with three.
    const std::pair<int, const char*> cases[] = {{0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& [pos, letter] : cases) EXPECT_EQ(columnLetter(pos), QString(letter)) << pos;
}

TEST_F(ColumnListTest, SaveAndLoadKeepOrderAndEveryField) {
    // Quotes, a comma and Cyrillic exercise the escaping, and a hidden column must keep its width
    // of 0.
    const ColumnList list = {
        {"Field2", "A - Город, \"кавычки\"", 133, true, false},
        {"Email", "B - E-mail", 0, false, true},
        {"Field0", "C - Имя", 80, true, true},
    };
    ASSERT_TRUE(saveColumnList(cdb.db(), "Customers", list));
    ColumnList loaded;
    ASSERT_TRUE(loadColumnList(cdb.db(), "Customers", loaded));
    EXPECT_EQ(loaded, list);
}

TEST_F(ColumnListTest, UnusableStoredListsAreRefusedAndLeaveTheListAlone) {
    const ColumnList before = buildDefaultColumns();
    struct Case {
        const char* name;
        QByteArray file;
    };
    const Case cases[] = {
        {"single unbound column", R"({"columns":[{"field":"Nothing","title":"A - x","width":80,"visible":true,"readOnly":false}]})"},
        {"single empty field", R"({"columns":[{"field":"","title":"A - x","width":80,"visible":true,"readOnly":false}]})"},
        {"empty list", R"({"columns":[]})"},
        {"damaged", "\x01\x02garbage"},
        {"wrong field type", R"({"columns":[{"field":1,"title":"A","width":80,"visible":true,"readOnly":false}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeListFile(c.file);
        // A fresh copy per case exposes a loader that clears or half fills its output before
        // refusing.
        ColumnList list = before;
        EXPECT_FALSE(loadColumnList(cdb.db(), "Customers", list));
        EXPECT_EQ(list, before);
    }
    // A missing file is refused just like a damaged one.
    QFile::remove(columnListFilePath("Customers"));
    ColumnList list;
    EXPECT_FALSE(loadColumnList(cdb.db(), "Customers", list));
}

TEST_F(ColumnListTest, SingleBoundColumnIsUsable) {
    writeListFile(R"({"columns":[{"field":"Email","title":"A - E-mail","width":90,"visible":true,"readOnly":false}]})");
    ColumnList list;
    ASSERT_TRUE(loadColumnList(cdb.db(), "Customers", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 90);
}

TEST_F(ColumnListTest, SaveOfEmptyOrSingleUnboundListLeavesFileAlone) {
    const QByteArray stored = serializeColumnList(buildDefaultColumns());
    writeListFile(stored);
    // Both saves return true yet write nothing, so a list the loader would refuse cannot replace a
    // usable one.
    EXPECT_TRUE(saveColumnList(cdb.db(), "Customers", {}));
    EXPECT_TRUE(saveColumnList(cdb.db(), "Customers", {{"Gone", "A - x", 80, true, false}}));
    QFile f(columnListFilePath("Customers"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), stored);
}

}  // namespace
