// Saved message templates: table Templates, the Templates menu, loading a
// template into the Message step and saving the message as one, renaming
// and deleting.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "compose/editor_mode.h"

namespace tarnwick {

class SqliteDb;

// "<DIV>" + the text with every line break made "</DIV>\r\n<DIV>" + "</DIV>".
// CR LF, a lone LF and a lone CR each count as one line break.
QString PlainToHtml(const QString& plain);

// The Message step as the templates see it.
class MessageEditorAccess {
public:
    virtual ~MessageEditorAccess() = default;
    virtual QString subject() const = 0;
    virtual void setSubject(const QString& subject) = 0;
    virtual EditorMode editorMode() const = 0;
    virtual void setEditorMode(EditorMode mode) = 0;
    virtual QString messageHtml() = 0;  // GetMessageHtml
    virtual QString messageText() = 0;  // GetMessageText
    // SetEditorHtml, after which the editor leaves and re-enters editing mode.
    virtual void setEditorHtml(const QString& html) = 0;
    virtual QStringList attachmentPaths() const = 0;  // stored paths in list order
    virtual void clearAttachments() = 0;
    virtual void addAttachment(const QString& path) = 0;
    virtual void showAttachmentPanel(bool show) = 0;
    // The subject box gets the focus, or selects all of its text if it has it.
    virtual void focusSubject() = 0;
};

struct TemplateDialogs {
    // The name prompt: question and default text; the typed text or nothing.
    std::function<std::optional<QString>(const QString& question, const QString& text)> promptName;
    // Yes/No question (question icon); true for Yes.
    std::function<bool(const QString& text, const QString& caption)> askYesNo;
    // Error box (error icon).
    std::function<void(const QString& text, const QString& caption)> showError;
};

class SavedTemplates {
public:
    SavedTemplates(SqliteDb& db, MessageEditorAccess& editor, TemplateDialogs dialogs);

    // Reads the names in Name order; called once. Throws DbError.
    void BuildTemplateMenu();
    // The template items before miSep1Template, in menu order; a name's index
    // is its menu index for renaming and deleting.
    const QStringList& menuNames() const { return names_; }

    // pmTemplatesPopup: the separator and "Редактировать список..." show only
    // when at least one template item precedes the separator.
    bool separatorVisible() const { return !names_.isEmpty(); }
    bool editListVisible() const { return separatorVisible(); }

    // miTemplateClick on the item at `index`.
    void miTemplateClick(int index);
    // Loads by caption ("&" removed); a name without a row gives an empty message.
    void LoadTemplate(const QString& caption);

    // miSaveTemplateClick. False when cancelled, blank, not overwritten, or
    // the write failed (silently).
    bool SaveTemplate();
    bool RenameTemplate(int index, const QString& oldName, const QString& newName);
    bool DeleteTemplate(int index, const QString& name);

    // The list editor's label and entries.
    static QString editListLabel();
    QStringList editListEntries() const { return names_; }

    QString currentTemplateName() const { return current_; }

private:
    std::optional<qint64> findRow(const QString& name);

    SqliteDb& db_;
    MessageEditorAccess& editor_;
    TemplateDialogs dialogs_;
    QStringList names_;
    QString current_;
};

}  // namespace tarnwick
