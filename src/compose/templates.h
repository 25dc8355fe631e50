// Saved message templates: table Templates, the Templates menu, loading a
// template into the Message step and saving the message as one, renaming
// and deleting.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "compose/message_content.h"
#include "contacts/named_rows.h"

namespace tarnwick {

class SqliteDb;

struct TemplateDialogs {
    // The name prompt: question and default text; the typed text or nothing.
    std::function<std::optional<QString>(const QString& question, const QString& text)> promptName;
    // Yes/No question (question icon); true for Yes.
    std::function<bool(const QString& text, const QString& caption)> askYesNo;
    // Error box (error icon).
    std::function<void(const QString& text, const QString& caption)> showError;
    // A template was loaded into the message (`found` false: the name had no
    // row, the message is empty): the step shows the attachment list when
    // the template has files, and puts the focus into the subject.
    std::function<void(bool found, bool hasAttachments)> loaded;
};

class SavedTemplates {
public:
    SavedTemplates(SqliteDb& db, MessageContent& editor, TemplateDialogs dialogs);

    // Reads the names in Name order; called once. Throws DbError.
    void buildTemplateMenu();
    // The template items before miSep1Template, in menu order; a name's index
    // is its menu index for renaming and deleting.
    const QStringList& menuNames() const { return names_; }

    // pmTemplatesPopup: the separator and "Редактировать список..." show only
    // when at least one template item precedes the separator.
    bool separatorVisible() const { return !names_.isEmpty(); }
    bool editListVisible() const { return separatorVisible(); }

    // chooseTemplate on the item at `index`.
    void chooseTemplate(int index);
    // Loads by caption ("&" removed); a name without a row gives an empty message.
    void loadTemplate(const QString& caption);

    // Saves the message under a name the operator types. False when
    // cancelled, blank or not overwritten. Loading, saving, renaming and
    // deleting throw DbError when the database fails, for the menu action to
    // report; the menu is then left as it was.
    bool saveTemplate();
    bool renameTemplate(int index, const QString& oldName, const QString& newName);
    bool deleteTemplate(int index, const QString& name);

    // The list editor's label and entries.
    static QString editListLabel();
    QStringList editListEntries() const { return names_; }

    QString currentTemplateName() const { return current_; }

private:
    SqliteDb& db_;
    NamedRowTable rows_;
    MessageContent& editor_;
    TemplateDialogs dialogs_;
    QStringList names_;
    QString current_;
};

}  // namespace tarnwick
