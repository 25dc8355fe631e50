#include "compose/templates.h"

#include "contacts/named_rows.h"
#include "contacts/schema.h"
#include "contacts/sqlite_db.h"
#include "base/text_routines.h"
#include "base/translation.h"

#include <QRegularExpression>

namespace tarnwick {

namespace {

const QString kEmptyBody = QStringLiteral("<DIV></DIV>");
const QString kCrLf = QStringLiteral("\r\n");

QStringList splitLines(const QString& text) {
    // The pair stands first in the alternation so that CR LF counts as one break; with the single
    // CR ahead of it, every CR LF would yield an extra empty line.
    static const QRegularExpression kBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(kBreak);
}

}  // namespace

SavedTemplates::SavedTemplates(SqliteDb& db, MessageContent& editor, TemplateDialogs dialogs)
    : db_(db), rows_(db, "Templates", kTemplateNameLength), editor_(editor), dialogs_(std::move(dialogs)) {}

void SavedTemplates::buildTemplateMenu() {
    names_.clear();
    Statement st = db_.prepare(QStringLiteral("SELECT Name FROM Templates ORDER BY Name"));
    while (st.step()) names_ << st.text(0);
}

void SavedTemplates::chooseTemplate(int index) {
    if (index < 0 || index >= names_.size()) return;
    loadTemplate(names_.at(index));
}

void SavedTemplates::loadTemplate(const QString& caption) {
    current_ = withoutAmpersands(caption);
    QString body;
    bool found = false;
    {
        Statement st = db_.prepare(QStringLiteral(
            "SELECT Subject, IsHTML, Template, Files FROM Templates WHERE Name = ? ORDER BY Name, rowid LIMIT 1"));
        st.bind(1, current_);
        if (st.step()) {
            found = true;
            editor_.setSubject(st.text(0));
            const QString stored = st.text(2);
            if (st.int64(1) != 0) {
                editor_.setEditorMode(EditorMode::Formatted);
                body = stored.isEmpty() ? kEmptyBody : stored;
            } else {
                editor_.setEditorMode(EditorMode::PlainText);
                body = plainToHtml(stored);
            }
            editor_.clearAttachments();
            for (const QString& path : splitLines(st.text(3)))
                if (!path.isEmpty()) editor_.addAttachment(path);
        }
    }
    if (!found) {
        editor_.setSubject(QString());
        current_.clear();
        body = kEmptyBody;
    }
    editor_.setEditorHtml(body);
    if (dialogs_.loaded) dialogs_.loaded(found, !editor_.attachmentPaths().isEmpty());
}

bool SavedTemplates::saveTemplate() {
    // The current name comes first, so that saving a loaded template proposes its own name; the
    // subject and then a fixed text stand in when it is blank.
    QString proposal = current_;
    if (isBlankName(proposal)) proposal = editor_.subject();
    if (isBlankName(proposal)) proposal = translate(QStringLiteral("Новый шаблон"));
    if (!dialogs_.promptName) return false;
    const std::optional<QString> typed = dialogs_.promptName(translate(QStringLiteral("Название:")), proposal);
    if (!typed) return false;
    // Cut to the column's length here, so that the menu shows what is stored.
    const QString name = rows_.storedName(*typed);
    if (isBlankName(name)) return false;

    const bool isHtml = editor_.editorMode() != EditorMode::PlainText;
    const QString body = isHtml ? editor_.messageHtml() : splitLines(editor_.messageText()).join(kCrLf);
    const QStringList files = editor_.attachmentPaths();
    const QVariant filesValue = files.isEmpty() ? QVariant() : QVariant(files.join(kCrLf) + kCrLf);

    const NamedRowTable::Store stored = rows_.store(
        {QStringLiteral("Name"), QStringLiteral("Subject"), QStringLiteral("IsHTML"), QStringLiteral("Template"),
         QStringLiteral("Files")},
        {name, editor_.subject(), isHtml ? 1 : 0, body, filesValue}, [this] {
            return dialogs_.askYesNo &&
                   dialogs_.askYesNo(
                       translate(QStringLiteral("Шаблон с таким именем уже существует. Переписать существующий шаблон?")),
                       translate(QStringLiteral("Подтверждение")));
        });
    // The menu and current_ change only past this point, so a refusal or a thrown DbError leaves
    // both as they were.
    if (stored == NamedRowTable::Store::Refused) return false;
    const bool added = stored == NamedRowTable::Store::Added;
    // A new template goes after every existing item, not in name order.
    if (added) names_ << name;
    current_ = name;
    return true;
}

bool SavedTemplates::renameTemplate(int index, const QString& oldName, const QString& newName) {
    const std::optional<QString> name = rows_.rename(oldName, newName, [this] {
        if (dialogs_.showError)
            dialogs_.showError(translate(QStringLiteral("Все шаблоны должны иметь разные имена.")),
                               translate(QStringLiteral("Ошибка")));
    });
    if (!name) return false;
    // The row is found by oldName; index only picks the menu entry to patch, and one out of range
    // leaves the list alone although the row is renamed.
    if (index >= 0 && index < names_.size()) names_[index] = *name;
    if (oldName == current_) current_ = *name;
    return true;
}

bool SavedTemplates::deleteTemplate(int index, const QString& name) {
    if (!rows_.remove(name)) return false;
    if (index >= 0 && index < names_.size()) names_.removeAt(index);
    // With current_ empty, the next save proposes the subject rather than the deleted name.
    if (name == current_) current_.clear();
    return true;
}

QString SavedTemplates::editListLabel() { return translate(QStringLiteral("Список шаблонов")); }

}  // namespace tarnwick
