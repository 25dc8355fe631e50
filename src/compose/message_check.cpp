#include "compose/message_check.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

#include "base/translation.h"
#include "compose/insert_field.h"
#include "compose/personalize.h"
#include "contacts/sqlite_db.h"

namespace tarnwick {

namespace {

// The letters whose markers leave a hole for a blank value, restricted to
// data columns the table has (any other marker stays as typed).
std::vector<int> holeLetters(const MessageCheckInput& input) {
    const std::uint32_t mask = markerLetters(input.subject).withoutDefault | markerLetters(input.body).withoutDefault;
    std::vector<int> letters;
    for (int i = 0; i < kMarkerColumnCount && i < static_cast<int>(input.columns.size()); ++i) {
        if (!(mask & (std::uint32_t(1) << i))) continue;
        const QString& field = input.columns[static_cast<size_t>(i)].fieldName;
        if (isDataField(field) && input.tableFields.contains(field, Qt::CaseInsensitive)) letters.push_back(i);
    }
    return letters;
}

std::vector<ContactFileEntry> fileEntries(const MessageCheckInput& input) {
    std::vector<ContactFileEntry> entries;
    for (const QString& path : input.attachments)
        if (const std::optional<ContactFileEntry> entry = contactFileEntry(path)) entries.push_back(*entry);
    return entries;
}

bool isBlank(const QString& value) {
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c.isSpace(); });
}

// The row under a statement, as personalize() reads a contact.
class StatementRow : public ContactValues {
public:
    StatementRow(const Statement& statement, const QHash<QString, int>& columns)
        : statement_(statement), columns_(columns) {}
    bool pastEnd() const override { return false; }
    bool hasField(const QString& field) const override { return columns_.contains(field.toLower()); }
    QString fieldText(const QString& field) const override {
        const int column = columns_.value(field.toLower(), -1);
        return column < 0 || statement_.isNull(column) ? QString() : statement_.text(column);
    }

private:
    const Statement& statement_;
    const QHash<QString, int>& columns_;
};

}  // namespace

bool messageNeedsCheck(const MessageCheckInput& input) {
    return !holeLetters(input).empty() || !fileEntries(input).empty();
}

MessageCheck checkMessage(SqliteDb& db, const MessageCheckInput& input,
                          const std::function<bool(qint64 done, qint64 total)>& progress) {
    MessageCheck check;
    const std::vector<int> letters = holeLetters(input);
    const std::vector<ContactFileEntry> entries = fileEntries(input);
    if (letters.empty() && entries.empty()) return check;

    // The columns to read: the markers' and the files' (only data columns the table has).
    QStringList fields;
    QHash<QString, int> columnOf;
    auto need = [&](int letter) {
        if (letter >= static_cast<int>(input.columns.size())) return;
        const QString& field = input.columns[static_cast<size_t>(letter)].fieldName;
        if (!isDataField(field) || !input.tableFields.contains(field, Qt::CaseInsensitive)) return;
        if (columnOf.contains(field.toLower())) return;
        columnOf.insert(field.toLower(), 1 + static_cast<int>(fields.size()));
        fields << field;
    };
    for (int letter : letters) need(letter);
    for (const ContactFileEntry& entry : entries) need(entry.letter);

    const QString table = SqliteDb::quoteIdentifier(input.table);
    const QString where = input.filter.isEmpty() ? QString() : QStringLiteral(" WHERE (") + input.filter.where + QLatin1Char(')');
    qint64 total = 0;
    {
        Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM ") + table + where);
        count.bindAll(input.filter.params);
        if (count.step()) total = count.int64(0);
    }
    QString sql = QStringLiteral("SELECT ID");
    for (const QString& field : fields) sql += QStringLiteral(", ") + SqliteDb::quoteIdentifier(field);
    sql += QStringLiteral(" FROM ") + table + where + QStringLiteral(" ORDER BY ID");
    Statement rows = db.prepare(sql);
    rows.bindAll(input.filter.params);

    std::vector<EmptyMarker> empty(letters.size());
    for (size_t i = 0; i < letters.size(); ++i) empty[i].letter = letters[i];
    std::vector<MissingContactFiles> missing(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) missing[i].entry = entries[i];
    std::vector<int> letterColumn;
    for (int letter : letters)
        letterColumn.push_back(columnOf.value(input.columns[static_cast<size_t>(letter)].fieldName.toLower()));

    const StatementRow row(rows, columnOf);
    constexpr qint64 kStep = 4096;
    if (progress && !progress(0, total)) {
        check.cancelled = true;
        return check;
    }
    while (rows.step()) {
        const qint64 id = rows.int64(0);
        for (size_t i = 0; i < letters.size(); ++i) {
            const int column = letterColumn[i];
            if (rows.isNull(column) || isBlank(rows.text(column))) empty[i].ids.push_back(id);
        }
        for (size_t i = 0; i < entries.size(); ++i)
            if (!resolveContactFile(entries[i], input.columns, row).found()) missing[i].ids.push_back(id);
        ++check.contacts;
        if (progress && check.contacts % kStep == 0 && !progress(check.contacts, total)) {
            check.cancelled = true;
            return check;
        }
    }
    if (progress) progress(check.contacts, std::max(total, check.contacts));
    for (EmptyMarker& marker : empty)
        if (!marker.ids.empty()) check.empty.push_back(std::move(marker));
    for (MissingContactFiles& files : missing)
        if (!files.ids.empty()) check.missing.push_back(std::move(files));
    return check;
}

namespace {

// Russian counts 1, 21, 31... with the singular ("у 21 контакта"), English only
// 1: three texts, so that each catalogue has a form for each case.
// The texts hold %1 for the marker and, but for the first, %2 for the count.
QString byCount(size_t count, const QString& marker, const QString& exactlyOne, const QString& endsInOne,
                const QString& other) {
    if (count == 1) return exactlyOne.arg(marker);
    return (count % 10 == 1 && count % 100 != 11 ? endsInOne : other).arg(marker).arg(count);
}

}  // namespace

QString emptyMarkerText(const EmptyMarker& marker) {
    const size_t count = marker.ids.size();
    return byCount(count, markerText(marker.letter), translate("%1 пусто у одного контакта"),
                   translate("%1 пусто у %2 контакта"), translate("%1 пусто у %2 контактов"));
}

QString missingFilesText(const MissingContactFiles& missing) {
    const size_t count = missing.ids.size();
    return byCount(count, markerText(missing.entry.letter),
                   translate("Файл вложения из столбца %1 не найден у одного контакта"),
                   translate("Файл вложения из столбца %1 не найден у %2 контакта"),
                   translate("Файл вложения из столбца %1 не найден у %2 контактов"));
}

QString messageCheckLines(const MessageCheck& check) {
    QStringList lines;
    for (const EmptyMarker& marker : check.empty) lines << emptyMarkerText(marker);
    for (const MissingContactFiles& files : check.missing) lines << missingFilesText(files);
    return lines.join(QLatin1Char('\n'));
}

BackgroundMessageCheck::BackgroundMessageCheck(QObject* parent) : QObject(parent) {
    qRegisterMetaType<MessageCheck>();
}

BackgroundMessageCheck::~BackgroundMessageCheck() {
    cancel();
    join();
}

void BackgroundMessageCheck::cancel() {
    if (cancel_) cancel_->store(true);
    running_ = false;
    ++generation_;
}

void BackgroundMessageCheck::join() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundMessageCheck::start(const SqliteDb& db, const MessageCheckInput& input) {
    cancel();
    join();
    auto connection = std::make_unique<SqliteDb>();
    try {
        connection->openLike(db);
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
        return;
    }
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    running_ = true;
    const unsigned generation = generation_;
    QPointer<BackgroundMessageCheck> self(this);
    // What the thread hands back is posted to this object's thread; one
    // from a start that was cancelled meanwhile is dropped there.
    auto post = [self, generation](std::function<void(BackgroundMessageCheck&)> call) {
        // The destructor waits for the thread, so the object outlives every post.
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, call = std::move(call)] {
                if (self && self->generation_ == generation) call(*self);
            },
            Qt::QueuedConnection);
    };
    thread_ = std::thread([connection = std::move(connection), input, cancelled = cancel_, post]() mutable {
        try {
            MessageCheck check = checkMessage(*connection, input, [&](qint64 done, qint64 total) {
                post([done, total](BackgroundMessageCheck& owner) { emit owner.progressed(done, total); });
                return !cancelled->load();
            });
            connection.reset();
            if (check.cancelled) return;
            post([check = std::move(check)](BackgroundMessageCheck& owner) {
                owner.running_ = false;
                emit owner.finished(check);
            });
        } catch (const std::exception& error) {
            post([text = QString::fromUtf8(error.what())](BackgroundMessageCheck& owner) {
                owner.running_ = false;
                emit owner.failed(text);
            });
        }
    });
}

}  // namespace tarnwick
