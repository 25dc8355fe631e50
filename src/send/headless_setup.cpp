/*
 * Prepares a data folder from command-line options: contacts go from a file into a group, and a
 * message goes into the settings file. parseSetupOption collects the options as typed,
 * setupOptionsError judges them, and runSetup does the work, relying on that judgement having been
 * made. The message file is read before the import and saved after it, so a bad file of either
 * kind stops the command before contacts or settings change. Refusals go through refuseToStart to
 * err, results through sayLine to out.
 */
#include "send/headless_setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include "base/data_folder.h"
#include "base/errors.h"
#include "base/translation.h"
#include "contacts/contact_views.h"
#include "contacts/database.h"
#include "contacts/groups.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "importexport/csv_import.h"
#include "importexport/csv_reader.h"
#include "mailing/group_lock.h"
#include "send/database_password_source.h"
#include "send/send_command.h"
#include "send/terminal_text.h"
#include "settings/ini_file.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"

namespace tarnwick {

namespace {

// Case, hyphens and underscores do not count: "UTF-16LE" and "utf_16le" both become "utf16le". An
// unknown name gives nullopt, which setupOptionsError turns into a refusal.
std::optional<CsvEncoding> encodingNamed(const QString& name) {
    const QString n = name.trimmed().toLower().remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    if (n == QStringLiteral("utf8")) return CsvEncoding::Utf8;
    if (n == QStringLiteral("windows1251") || n == QStringLiteral("cp1251")) return CsvEncoding::Windows1251;
    if (n == QStringLiteral("utf16le")) return CsvEncoding::Utf16Le;
    if (n == QStringLiteral("utf16be")) return CsvEncoding::Utf16Be;
    return std::nullopt;
}

// One character that can part fields: "tab" names the tab, quotes and line
// ends cannot.
QChar separatorNamed(const QString& text) {
    // The two typed characters \t are accepted too. This has to come before the length test, which
    // would refuse both spellings of the tab.
    if (text.compare(QStringLiteral("tab"), Qt::CaseInsensitive) == 0 || text == QStringLiteral("\\t"))
        return QLatin1Char('\t');
    // A null QChar is the refusal. Length is in UTF-16 units, so a character that needs a
    // surrogate pair has size 2 and is refused as well.
    if (text.size() != 1) return {};
    const QChar c = text.front();
    if (c == u'"' || c == u'\r' || c == u'\n' || c.isLetterOrNumber()) return {};
    return c;
}

// Nothing is reported from here: an unknown encoding would become nullopt, the same as one not
// given, and be guessed without a word. The names must have passed setupOptionsError first.
CsvFormat formatOf(const SetupOptions& setup) {
    CsvFormat format;
    if (!setup.encoding.isEmpty()) format.encoding = encodingNamed(setup.encoding);
    if (!setup.separator.isEmpty()) format.separator = separatorNamed(setup.separator);
    return format;
}

// ------------------------------------------------------------- message

struct MessageRead {
    // Set only when the text and every attachment passed; otherwise error tells why.
    std::optional<MessageState> message;
    QString error;
};

// The file's text as the import reads a CSV file: UTF-8 with or without its
// mark, UTF-16 with its mark, else windows-1251.
MessageRead readMessageFile(const SetupOptions& setup) {
    MessageRead read;
    const QString& path = setup.messageFile;
    // The suffix alone decides between HTML and plain text; lower case lets "Letter.HTML" through.
    const QString suffix = QFileInfo(path).suffix().toLower();
    MessageState message;
    if (suffix == QStringLiteral("html") || suffix == QStringLiteral("htm")) {
        message.isHtml = true;
    } else if (suffix == QStringLiteral("txt")) {
        message.isHtml = false;
    } else {
        read.error = translate("--set-message принимает файл .html или .txt: %1").arg(path);
        return read;
    }
    QFile file(path);
    // A folder can carry a matching suffix too, so the path must be a file before it is opened.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        read.error = translate("Не удалось открыть файл %1").arg(path);
        return read;
    }
    QString text = decodeCsvBytes(file.readAll());
    // readAll has no failure result of its own and returns whatever it got, so without this test a
    // half-read file would be stored as the message.
    if (file.error() != QFileDevice::NoError) {
        read.error = translate("Не удалось прочитать файл %1").arg(path);
        return read;
    }
    // The editor's lines: CR LF between them, none after the last.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Line ends are single LFs at this point, so one chop removes exactly one of them, and the
    // replace below cannot double a CR. "a\r\nb\r\n" goes through "a\nb\n" and "a\nb" to "a\r\nb";
    // a text ending in two line ends keeps one.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Trimmed only for the test: the body keeps its leading and trailing blanks.
    if (text.trimmed().isEmpty()) {
        read.error = translate("Файл %1 пуст").arg(path);
        return read;
    }
    message.body = text;
    for (const QString& attachment : setup.attachments) {
        const QFileInfo info(attachment);
        if (!info.isFile() || !info.isReadable()) {
            read.error = translate("Не удалось открыть файл %1").arg(attachment);
            return read;
        }
        // The window keeps full paths: a later run may start elsewhere.
        message.attachments << info.absoluteFilePath();
    }
    // An empty --subject is still a given one and clears the subject; only a missing option falls
    // back to the stored text.
    if (setup.subject) {
        message.subject = *setup.subject;
    } else {
        IniFile ini;
        ini.load(settingsFilePath());
        message.subject = ini.value(settings_keys::kEmailTemplate, QStringLiteral("Subject"));
    }
    read.message = std::move(message);
    return read;
}

int storeMessage(const MessageState& message, const SetupOptions& setup, std::FILE* out, std::FILE* err) {
    QString error;
    // The settings file lies in the data folder, which may not exist yet on a first run.
    if (!ensureDataFolder(&error)) return refuseToStart(err, error);
    try {
        saveMessageSettings(settingsFilePath(), message);
    } catch (const std::exception& e) {
        return refuseToStart(err, QString::fromUtf8(e.what()));
    }
    sayLine(out, translate("Сообщение сохранено: %1 (тема: «%2», вложений: %3)")
                 .arg(setup.messageFile, message.subject)
                 .arg(message.attachments.size()));
    return kExitAllSent;
}

// ------------------------------------------------------------- import

QString tableOfGroup(SqliteDb& db, const QString& name) {
    // The name must match exactly, case and blanks included. An empty result means there is no
    // such group, and importIntoGroup then makes one.
    for (const ContactGroup& group : loadGroups(db))
        if (group.groupName == name) return group.tableName;
    return {};
}

// A new group as the window's "Добавить группу..." makes it, with the name
// given instead of the one asked for.
QString addNamedGroup(SqliteDb& db, const QString& name) {
    // The name reaches addGroup through the promptName hook, which answers at once where the
    // window would open a box. The table's name is taken from the current tab before the views are
    // closed.
    ContactViews views(db);
    ColumnList columns;
    GroupTabs::Hooks hooks;
    hooks.promptName = [&name](const QString&, const QString&) { return std::optional<QString>(name); };
    GroupTabs tabs(db, views.grid(), views.working(), columns, hooks);
    tabs.loadGroupTabs();
    if (!tabs.addGroup()) return {};
    const QString table = tabs.currentTable();
    // The import wants the table without open views.
    views.close();
    return table;
}

bool tableHasRows(SqliteDb& db, const QString& table) {
    // The inner LIMIT 1 stops at the first row, so the count is 0 or 1 however large the table is.
    // A table name cannot be a bound parameter, hence the quoting.
    return db.scalar(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM ") + SqliteDb::quoteIdentifier(table) +
                     QStringLiteral(" LIMIT 1)"))
               .toLongLong() > 0;
}

// The address column the analysis chose holds an address in at least one
// of the lines it read: else column A was only its fallback.
bool addressColumnFound(const ImportAnalysis& analysis, const ImportOptions& options) {
    // The rows as every kind of file gives them (a spreadsheet or an address
    // book has no CSV lines).
    for (qsizetype i = options.header ? 1 : 0; i < analysis.rows.size(); ++i)
        if (isEmailText(analysis.rows[i].value(options.emailColumn).trimmed())) return true;
    // Also reached when there are no rows or only a header, so such a file is refused as having no
    // address.
    return false;
}

// The order matters. The file is analysed and searched for an address before the folder, the
// database or the group is touched, so an unusable file does not leave a new empty group behind.
// The group is then found or made, because the lock needs its table name, and the lock is taken
// before the rows are looked at and changed.
int importIntoGroup(const SetupOptions& setup, const QString& groupName, std::FILE* out, std::FILE* err) {
    const QString& path = setup.importFile;
    if (!QFileInfo(path).isFile()) return refuseToStart(err, translate("Не удалось открыть файл %1").arg(path));
    const CsvFormat format = formatOf(setup);
    // What the import dialog would show, read before anything changes.
    ImportAnalysis analysis;
    try {
        // The typed format already counts here, so the guesses about header and columns rest on
        // the same reading of the file as the import.
        analysis = analyseImportFile(path, {}, format);
    } catch (const AppError& error) {
        return refuseToStart(err, path + QStringLiteral(": ") + error.message());
    }
    ImportDialogState state(analysis);
    if (!addressColumnFound(analysis, state.options()))
        return refuseToStart(err, translate("В файле %1 не найдено ни одного адреса E-mail").arg(path));

    QString error;
    if (!ensureDataFolder(&error)) return refuseToStart(err, error);
    // A missing database is made, as the window's first start makes it.
    ContactDatabase database;
    DatabasePasswordSource passwords(database.filePath());
    database.setAskPassword([&passwords](QByteArray& password) { return passwords.next(password); });
    // An empty reason means the password source never refused, so the database's own error is the
    // one to tell. Otherwise the source knows better why no password came.
    if (!database.openDatabase())
        return refuseToStart(err, passwords.reason().isEmpty() ? database.lastError() : passwords.reason());
    SqliteDb& db = database.db();
    database.ensureBaseTables();

    QString table = tableOfGroup(db, groupName);
    // Kept apart because table is filled in below, while the summary still has to tell a new group
    // from an old one.
    const bool created = table.isEmpty();
    if (created) {
        // Only a name about to be created is measured; a group that was found is used as it is.
        if (groupName.size() > kGroupNameLength)
            return refuseToStart(err, translate("Название группы длиннее %1 знаков").arg(kGroupNameLength));
        table = addNamedGroup(db, groupName);
        if (table.isEmpty()) return refuseToStart(err, translate("Не удалось создать группу «%1»").arg(groupName));
    }
    // A mailing of the group in another copy must not lose its table.
    GroupLock lock = lockGroup(table);
    // The lock is a local of the whole function, so it spans the row check and the import.
    if (!lock.held()) return refuseToStart(err, translate("Рассылка по этой группе уже идет в другом экземпляре программы."));

    // Both facts go in before options() is asked again; the earlier call for the address check
    // knew neither of them.
    state.setTableHasRows(tableHasRows(db, table));
    state.setAppend(!setup.replace);
    ImportOptions options = state.options();
    // Options taken from the dialog state are given the typed format once more, or the import
    // could read the file differently from the analysis.
    options.reading.format = format;

    ImportOutcome outcome;
    try {
        outcome = importContacts(db, table, path, options);
    } catch (const std::exception& e) {
        return refuseToStart(err, translate("Импорт не удался, группа осталась прежней: %1").arg(QString::fromUtf8(e.what())));
    }
    // A failed read can also come back as a flag, without an exception, so it needs a test of its
    // own.
    if (!outcome.loaded) return refuseToStart(err, translate("Не удалось прочитать файл %1").arg(path));
    // A group made by this call is called new even when --replace was given; the replaced wording
    // is left for groups that existed before.
    sayLine(out, translate("Группа «%1»%2: добавлено контактов: %3, пропущено строк: %4, не принято "
                       "(повторный адрес и т. п.): %5")
                 .arg(groupName,
                      created ? translate(" (новая)")
                              : outcome.tableReplaced ? translate(" (контакты заменены)") : QString())
                 .arg(outcome.rowsAdded)
                 .arg(outcome.linesSkipped)
                 .arg(outcome.rowsDropped));
    return kExitAllSent;
}

}  // namespace

// take is called only in the branch that matched, since it may use up the next argument. A
// repeated option overwrites its earlier value, except --attach, which collects. --replace has no
// value, so with an inline one it is not recognised and the result is false.
bool parseSetupOption(const QString& arg, bool hasInline, const std::function<QString()>& take,
                      SetupOptions& setup) {
    if (arg == QStringLiteral("--import")) setup.importFile = take();
    else if (arg == QStringLiteral("--encoding")) setup.encoding = take();
    else if (arg == QStringLiteral("--separator")) setup.separator = take();
    else if (arg == QStringLiteral("--set-message")) setup.messageFile = take();
    else if (arg == QStringLiteral("--subject")) setup.subject = take();
    else if (arg == QStringLiteral("--attach")) setup.attachments << take();
    else if (arg == QStringLiteral("--replace") && !hasInline) setup.replace = true;
    else return false;
    return true;
}

// The first problem found is the one told: options that do not belong together come before the
// values themselves. The encoding and separator are tried with the same functions formatOf uses,
// so what passes here is understood there.
QString setupOptionsError(const SetupOptions& setup, const QString& group, bool others) {
    if (others) return translate("--import и --set-message ничего не отправляют и не сочетаются с параметрами рассылки");
    if (setup.importFile.isEmpty() && (setup.replace || !setup.encoding.isEmpty() || !setup.separator.isEmpty()))
        return translate("--replace, --encoding и --separator относятся к --import");
    if (setup.messageFile.isEmpty() && (setup.subject || !setup.attachments.isEmpty()))
        return translate("--subject и --attach относятся к --set-message");
    // Trimmed for the test only: a name of blanks counts as missing, but one with blanks around it
    // is later looked up exactly as typed.
    if (!setup.importFile.isEmpty() && group.trimmed().isEmpty()) return translate("Нужен параметр --group ИМЯ");
    if (setup.importFile.isEmpty() && !group.isEmpty()) return translate("--group с --set-message не нужен: сообщение одно для всех групп");
    if (!setup.encoding.isEmpty() && !encodingNamed(setup.encoding))
        return translate("Неизвестная кодировка %1 (известны utf-8, windows-1251, utf-16le, utf-16be)")
            .arg(setup.encoding);
    if (!setup.separator.isEmpty() && separatorNamed(setup.separator).isNull())
        return translate("Разделитель — один знак (не буква, не цифра и не кавычка) или tab: %1").arg(setup.separator);
    return {};
}

QString setupUsage() {
    return translate(
        "\n"
        "Подготовка без рабочего стола (ничего не отправляет):\n"
        "  tarnwick-send --import ФАЙЛ --group ИМЯ [--replace] [--encoding КОДИРОВКА] [--separator ЗНАК]\n"
        "  tarnwick-send --set-message ФАЙЛ(.html|.txt) [--subject ТЕМА] [--attach ФАЙЛ]...\n"
        "  --import Ф     импортировать контакты, как это делает окно; группа ИМЯ создается, если ее нет.\n"
        "                 Заголовок, столбцы адреса и имени, кодировка и разделитель угадываются\n"
        "  --replace      заменить контакты и столбцы группы (без него контакты добавляются)\n"
        "  --encoding К   кодировка файла: utf-8, windows-1251, utf-16le или utf-16be\n"
        "  --separator З  разделитель полей: один знак, например ; или tab\n"
        "  --set-message Ф  сохранить сообщение для следующих рассылок (HTML или простой текст)\n"
        "  --subject Т    тема сообщения (без него остается сохраненная)\n"
        "  --attach Ф     вложенный файл; без --attach у сообщения нет вложений\n");
}

// The message is read in full first but stored last. A bad message file therefore stops the
// command before the import, and a failed import leaves the stored message alone.
int runSetup(const SetupOptions& setup, const QString& group, std::FILE* out, std::FILE* err) {
    std::optional<MessageState> message;
    if (!setup.messageFile.isEmpty()) {
        MessageRead read = readMessageFile(setup);
        if (!read.message) return refuseToStart(err, read.error);
        message = std::move(read.message);
    }
    if (!setup.importFile.isEmpty()) {
        const int code = importIntoGroup(setup, group, out, err);
        if (code != kExitAllSent) return code;
    }
    // If storing fails, the import above stays done and the exit code is that of the storing.
    if (message) return storeMessage(*message, setup, out, err);
    return kExitAllSent;
}

}  // namespace tarnwick
