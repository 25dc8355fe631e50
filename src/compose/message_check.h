// What a message leaves out before it goes out: for the contacts of a group
// that the filter shows, the markers whose column is blank (no default
// stands in for them) and the contacts' own attachment files that cannot be
// found. The preview shows it and steps through those contacts; the start of
// a mailing names it in its first box. The check reads the rows on a
// connection of its own, so that a million rows never hold up the window.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "compose/contact_files.h"
#include "contacts/column_list.h"
#include "contacts/sql_condition.h"

namespace tarnwick {

class SqliteDb;

struct MessageCheckInput {
    QString table;
    SqlCondition filter;
    QStringList tableFields;  // the table's columns, as the working cursor has them
    ColumnList columns;       // the grid's column list: a marker's letter is its position
    QString subject;
    QString body;
    QStringList attachments;
};

struct EmptyMarker {
    int letter = 0;
    std::vector<qint64> ids;  // the contacts whose value is blank, in ID order
};

struct MissingContactFiles {
    ContactFileEntry entry;
    std::vector<qint64> ids;  // the contacts without their file, in ID order
};

struct MessageCheck {
    qint64 contacts = 0;  // the contacts looked at
    std::vector<EmptyMarker> empty;        // letters in position order; only markers with blanks
    std::vector<MissingContactFiles> missing;  // entries in list order; only those with misses
    bool cancelled = false;
    bool any() const { return !empty.empty() || !missing.empty(); }
};

// Whether the check has anything to look at: a marker without a default of
// a data column of the table, or a per-contact attachment.
bool messageNeedsCheck(const MessageCheckInput& input);

// Reads every row the filter shows, in ID order. `progress(done, total)`
// every few thousand rows; false from it cancels.
MessageCheck checkMessage(SqliteDb& db, const MessageCheckInput& input,
                          const std::function<bool(qint64 done, qint64 total)>& progress = {});

// "((C)) пусто у 12 контактов".
QString emptyMarkerText(const EmptyMarker& marker);
// "Файл вложения из столбца ((D)) не найден у 3 контактов".
QString missingFilesText(const MissingContactFiles& missing);
// One line per finding, for a box.
QString messageCheckLines(const MessageCheck& check);

// The check on a thread with a connection of its own (SqliteDb::openLike).
// The signals arrive on the thread that owns this object; a newer start()
// or the destructor cancels the one under way.
class BackgroundMessageCheck : public QObject {
    Q_OBJECT
public:
    explicit BackgroundMessageCheck(QObject* parent = nullptr);
    ~BackgroundMessageCheck() override;

    void start(const SqliteDb& db, const MessageCheckInput& input);
    void cancel();
    bool running() const { return running_; }

signals:
    void progressed(qint64 done, qint64 total);
    void finished(const tarnwick::MessageCheck& check);
    // The check could not be made (the text of what failed).
    void failed(const QString& error);

private:
    void join();

    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    unsigned generation_ = 0;
    bool running_ = false;
};

}  // namespace tarnwick

Q_DECLARE_METATYPE(tarnwick::MessageCheck)
