/*
 * Reads and writes single column widths in the settings file, loading it afresh on each call.
 */
#include "settings/settings_column_widths.h"

#include <utility>

#include "settings/ini_file.h"
#include "settings/settings_file.h"

namespace tarnwick {

SettingsColumnWidthStore::SettingsColumnWidthStore(QString settingsPath) : path_(std::move(settingsPath)) {}

int SettingsColumnWidthStore::readWidth(const QString& section, const QString& key, int fallback) {
    IniFile ini;
    ini.load(path_);
    return ini.intValue(section, key, fallback);
}

void SettingsColumnWidthStore::writeWidth(const QString& section, const QString& key, int width) {
    IniFile ini;
    // save() writes the whole file, so the other settings must be loaded first; a missing file
    // simply starts empty.
    ini.load(path_);
    ini.setInt(section, key, width);
    if (!ini.save(path_)) throw SettingsWriteError(path_);
}

}  // namespace tarnwick
