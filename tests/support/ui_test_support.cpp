/*
 * Writes a gettext binary catalogue: a header of seven 32-bit words, a table of ids, a table of
 * translations, then the texts both tables point to.
 */
#include "support/ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace tarnwick::testing_ui {

void writeCatalogue(const QString& dir, const QString& lang, const std::map<QByteArray, QByteArray>& given) {
    std::map<QByteArray, QByteArray> entries = given;  // sorted by id, as lookups need
    // The empty id holds the catalogue's own header and sorts first; it replaces one given by the
    // caller.
    entries[QByteArray()] = "Content-Type: text/plain; charset=UTF-8\n";
    const quint32 n = static_cast<quint32>(entries.size());
    const quint32 idTable = 28;
    const quint32 strTable = idTable + 8 * n;
    // Each table entry is a length and an offset, 8 bytes. With two entries the tables start at 28
    // and 44, and the texts at 60.
    quint32 offset = strTable + 8 * n;

    QByteArray header, ids, strs, data;
    auto put = [](QByteArray& out, quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put(header, 0x950412de);
    put(header, 0);
    put(header, n);
    put(header, idTable);
    put(header, strTable);
    put(header, 0);  // no hash table: lookups bisect the sorted ids
    put(header, offset);
    for (const auto& [id, str] : entries) {
        // The stored length leaves out the closing NUL, while the offset steps over it.
        put(ids, static_cast<quint32>(id.size()));
        put(ids, offset);
        data += id + '\0';
        offset += static_cast<quint32>(id.size() + 1);
    }
    // Same order as the ids, since entry i of one table belongs to entry i of the other.
    for (const auto& [id, str] : entries) {
        put(strs, static_cast<quint32>(str.size()));
        put(strs, offset);
        data += str + '\0';
        offset += static_cast<quint32>(str.size() + 1);
    }
    const QString folder = dir + "/" + lang + "/LC_MESSAGES";
    QDir().mkpath(folder);
    QFile file(folder + "/tarnwick.mo");
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(header + ids + strs + data);
}

}  // namespace tarnwick::testing_ui
