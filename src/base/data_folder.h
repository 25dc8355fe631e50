// The per-user data folder and the files in it: settings, database, backup
// copies and one column-list file per contact table. Also the one way this
// program writes a whole file: into a temporary file, synced, then renamed.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// "$XDG_DATA_HOME/Tarnwick/" (default "~/.local/share/Tarnwick/"), always
// ending with '/'. Does not create the folder.
QString dataFolderPath();

// Replaces the folder above for this process (the command line's
// --data-dir); an empty folder restores the usual one.
void setDataFolderOverride(const QString& folder);

// Creates dataFolderPath with missing parents; the folder itself gets mode
// 0700. Returns false (and a reason in *error) when that fails.
bool ensureDataFolder(QString* error = nullptr);

// dataFolderPath + "Tarnwick.db".
QString databaseFilePath();

// dataFolderPath + the table name, no extension. Only names the program made
// itself ("Customers", "Table<N>") are accepted; anything with a path
// separator or a leading dot gives an empty string.
QString columnListFilePath(const QString& tableName);

// Writes `data` to `path` as a whole: a temporary file beside it (mode
// `mode`), fsync, rename over `path`, fsync of the folder. Either the old or
// the new content is there afterwards, never a mix. Returns false with a
// reason in *error on failure (the old file is then unchanged).
bool writeFileAtomically(const QString& path, const QByteArray& data, int mode = 0600,
                         QString* error = nullptr);

// Creates an empty file with mode 0600; false (errno set) when it cannot,
// also when the file is already there.
bool createPrivateFile(const QString& path);

// Flushes a folder's entries (a rename in it) to the disk; best effort.
void syncFolder(const QString& folder);

}  // namespace tarnwick
