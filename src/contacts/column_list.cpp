#include "contacts/column_list.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/data_folder.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "base/translation.h"

namespace tarnwick {

QString columnLetter(int position) {
    QString letters;
    int n = position;
    do {
        letters.prepend(QChar(u'A' + n % 26));
        n = n / 26 - 1;
    } while (n >= 0);
    return letters;
}

QString columnTitle(int position, const QString& text) { return columnLetter(position) + QStringLiteral(" - ") + text; }

ColumnList buildDefaultColumns() {
    ColumnList list;
    auto add = [&list](const QString& field, const QString& text) {
        const int width = field == kColEmail ? kEmailColumnWidth : 80;
        list.push_back(ColumnEntry{field, columnTitle(static_cast<int>(list.size()), text), width, true, false});
    };
    add(kColEmail, translate(QStringLiteral("E-mail")));
    add(kFieldPrefix + QStringLiteral("0"), translate(QStringLiteral("Имя")));
    for (int i = 1; i < kDefaultFieldCount; ++i)
        add(kFieldPrefix + QString::number(i), translate(QStringLiteral("Поле")) + QLatin1Char(' ') + QString::number(i));
    addStatusColumns(list);
    return list;
}

void addStatusColumns(ColumnList& list) {
    const std::pair<QString, QString> status[] = {
        {kColSentDate, QStringLiteral("Дата отправки")},
        {kColSentTime, QStringLiteral("Время отправки")},
        {kColSent, QStringLiteral("Отправлено частей")},
        {kColSendError, QStringLiteral("Ошибка отправки")},
    };
    for (const auto& [field, text] : status)
        list.push_back(ColumnEntry{field, columnTitle(static_cast<int>(list.size()), translate(text)), 0, false, true});
}

bool isUsableColumnList(const ColumnList& list, const QStringList& tableColumns) {
    if (list.empty()) return false;
    if (list.size() == 1) return tableColumns.contains(list.front().fieldName, Qt::CaseInsensitive);
    return true;
}

QByteArray serializeColumnList(const ColumnList& list) {
    QJsonArray columns;
    for (const auto& e : list) {
        QJsonObject o;
        o.insert(QStringLiteral("field"), e.fieldName);
        o.insert(QStringLiteral("title"), e.title);
        o.insert(QStringLiteral("width"), e.width);
        o.insert(QStringLiteral("visible"), e.visible);
        o.insert(QStringLiteral("readOnly"), e.readOnly);
        columns.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("columns"), columns);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool parseColumnList(const QByteArray& data, ColumnList& list) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonValue columns = doc.object().value(QStringLiteral("columns"));
    if (!columns.isArray()) return false;
    ColumnList parsed;
    for (const QJsonValue& v : columns.toArray()) {
        if (!v.isObject()) return false;
        const QJsonObject o = v.toObject();
        const QJsonValue field = o.value(QStringLiteral("field"));
        const QJsonValue title = o.value(QStringLiteral("title"));
        const QJsonValue width = o.value(QStringLiteral("width"));
        const QJsonValue visible = o.value(QStringLiteral("visible"));
        const QJsonValue readOnly = o.value(QStringLiteral("readOnly"));
        if (!field.isString() || !title.isString() || !width.isDouble() || !visible.isBool() || !readOnly.isBool())
            return false;
        const double w = width.toDouble();
        if (w < 0 || w > 100000) return false;
        parsed.push_back(ColumnEntry{field.toString(), title.toString(), static_cast<int>(w), visible.toBool(),
                                     readOnly.toBool()});
    }
    list = std::move(parsed);
    return true;
}

bool loadColumnList(SqliteDb& db, const QString& tableName, ColumnList& list) {
    const QString path = columnListFilePath(tableName);
    if (path.isEmpty()) return false;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
    ColumnList loaded;
    if (!parseColumnList(file.readAll(), loaded)) return false;
    if (!isUsableColumnList(loaded, db.columnNames(tableName))) return false;
    list = std::move(loaded);
    return true;
}

bool saveColumnList(SqliteDb& db, const QString& tableName, const ColumnList& list, QString* error) {
    if (!isUsableColumnList(list, db.columnNames(tableName))) return true;
    const QString path = columnListFilePath(tableName);
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("Invalid table name %1").arg(tableName);
        return false;
    }
    if (!ensureDataFolder(error)) return false;
    return writeFileAtomically(path, serializeColumnList(list), 0600, error);
}

}  // namespace tarnwick
