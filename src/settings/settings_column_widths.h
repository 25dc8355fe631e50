// Remembered widths of hidden grid columns, kept in the settings file in the
// section of the group's table ([Customers] ColumnWidth2=120).
#pragma once

#include <QString>

#include "contacts/contact_records.h"

namespace tarnwick {

class SettingsColumnWidthStore : public ColumnWidthStore {
public:
    explicit SettingsColumnWidthStore(QString settingsPath);

    int readWidth(const QString& section, const QString& key, int fallback) override;
    // Written at once, so a width survives a crash; other sections stay as they are.
    void writeWidth(const QString& section, const QString& key, int width) override;

private:
    QString path_;
};

}  // namespace tarnwick
