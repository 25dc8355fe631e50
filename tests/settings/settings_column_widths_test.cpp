/*
 * Checks that a hidden column gets its old width back from a store that keeps widths in the same
 * INI file as the other settings. Saving the settings must leave the stored widths alone, since
 * both write to that one path. A second test reads widths from a file written by hand.
 */
#include <gtest/gtest.h>

#include "contacts/column_list.h"
#include "base/data_folder.h"
#include "settings/credential_store.h"
#include "settings/ini_file.h"
#include "settings/settings_column_widths.h"
#include "settings/settings_file.h"

using namespace tarnwick;

namespace {

TEST(SettingsColumnWidths, HiddenColumnWidthComesBackAndSurvivesSavingTheSettings) {
    ensureDataFolder();
    SettingsColumnWidthStore store(settingsFilePath());
    ColumnList columns = buildDefaultColumns();
    columns[2].width = 120;

    // Index 2 is left out of the choice, so applying it hides that column and its width of 120
    // goes to the store.
    QList<int> allButC;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        if (columns[static_cast<size_t>(i)].visible && i != 2) allButC << i;
    applyColumnChoice(columns, allButC, QStringLiteral("Table3"), store);
    EXPECT_FALSE(columns[2].visible);

    // Saving the rest of the settings keeps the group's section.
    MemoryCredentialStore credentials;
    saveSettings(settingsFilePath(), SettingsState{}, credentials);
    IniFile ini;
    ASSERT_TRUE(ini.load(settingsFilePath()));
    EXPECT_EQ(ini.intValue(QStringLiteral("Table3"), QStringLiteral("ColumnWidth2"), -1), 120);

    // Showing it again restores 120; a status column never hidden before gets 75.
    const int sentDate = static_cast<int>(columns.size()) - 4;
    // The column must start hidden, or the default width checked below would prove nothing.
    ASSERT_FALSE(columns[static_cast<size_t>(sentDate)].visible);
    applyColumnChoice(columns, allButC + QList<int>{2, sentDate}, QStringLiteral("Table3"), store);
    EXPECT_TRUE(columns[2].visible);
    EXPECT_EQ(columns[2].width, 120);
    EXPECT_EQ(columns[static_cast<size_t>(sentDate)].width, kDefaultShownWidth);
}

TEST(SettingsColumnWidths, HandWrittenWidthWithBlanksIsRead) {
    ASSERT_TRUE(ensureDataFolder());
    IniFile ini;
    // The word wide is not a number, so that key falls back to the 75 the caller passes.
    ini.parse("[Table3]\nColumnWidth2 = 120 \nColumnWidth4 = wide\n");
    ASSERT_TRUE(ini.save(settingsFilePath()));
    SettingsColumnWidthStore store(settingsFilePath());
    EXPECT_EQ(store.readWidth(QStringLiteral("Table3"), QStringLiteral("ColumnWidth2"), 75), 120);
    EXPECT_EQ(store.readWidth(QStringLiteral("Table3"), QStringLiteral("ColumnWidth4"), 75), 75);
}

}  // namespace
