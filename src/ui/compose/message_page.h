// The Message step (tabMessage): the subject, the body in the HTML editor in
// one of three modes, the formatting toolbar, the Insert Field and Templates
// menus and the attachment list.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "ui/compose/message_editor.h"
#include "compose/templates.h"
#include "ui/common/wizard_page.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QWidget;

namespace tarnwick {

class RemotePicturesBar;

class AttachmentImages;
class AttachmentPanel;
class CurrentGroup;
class HtmlEditorToolbar;
class HtmlSourceEditor;
class HtmlView;
class SourceEditorPanel;
class SqliteDb;
struct MessageState;

class MessagePage : public WizardPage, public MessageEditor {
    Q_OBJECT
public:
    // What the page asks the operator outside message boxes; tests answer
    // instead of the dialogs.
    struct Prompts {
        std::function<QStringList()> chooseAttachments;
        // An attachment of its own per contact: the entry's path, or nothing.
        std::function<std::optional<QString>()> chooseContactFile;
        std::function<std::optional<QString>(const QString& question, const QString& text)> promptName;
        // The list editor over the template names with the two callbacks.
        std::function<void(const QString& label, const QStringList& entries,
                           const std::function<bool(int, const QString&, const QString&)>& rename,
                           const std::function<bool(int, const QString&)>& remove)>
            editList;
    };

    // `message` is what the settings file keeps; `db` holds the templates.
    MessagePage(MessageState& message, CurrentGroup& group, SqliteDb& db, QWidget* parent = nullptr);
    ~MessagePage() override;

    void setPrompts(Prompts prompts);

    // WizardPage
    void firstShow() override;
    void enter() override;
    bool closing() override;
    void storeState() override;
    void storeStateThen(std::function<void()> done) override;

    // MessageEditor
    QString subject() const override;
    void setSubject(const QString& subject) override;
    EditorMode editorMode() const override { return mode_; }
    void setEditorMode(EditorMode mode) override;
    QString messageHtml() override;
    QString messageText() override;
    void setEditorHtml(const QString& html) override;
    QStringList attachmentPaths() const override;
    void clearAttachments() override;
    void addAttachment(const QString& path) override { addAttachmentItem(path); }
    void showAttachmentPanel(bool show) override;
    void refreshAttachmentIcons() override;
    void focusSubject() override;
    bool remotePicturesAllowed() const override;
    void allowRemotePictures() override;

    // The index of the item that holds the file (an existing one or a new one).
    int addAttachmentItem(const QString& path);
    void removeAttachment(int index);
    // Asks the desktop to open the item's file; refused for a missing file.
    bool openAttachment(int index);
    // The icon index of the item (0 missing file, 1 generic, 2 and up fetched).
    int attachmentIcon(int index) const;
    bool attachmentPanelShown() const;

    // The operator's commands.
    void modeLinkClicked();        // lblEmailHTMLEditor
    void messageModeClicked();     // "Сообщение"
    void sourceModeClicked();      // "Исходное сообщение"
    void addAttachmentsClicked();  // "Прикрепить файл", "Добавить...", Insert
    void addContactFileClicked();  // "Файл контакта из столбца..."
    void removeSelectedAttachments();
    void openSelectedAttachment();
    void insertField(int position);
    // Asks for the text a blank value gives, then inserts "((x|text))".
    void insertFieldWithDefault(int position);
    void reloadEditor();
    // The source box shows `html`, which the editor's body holds too.
    void syncSourceBox(const QString& html);

    HtmlView& editorView() { return *editor_; }
    HtmlEditorToolbar& formattingToolbar() { return *toolbar_; }
    SavedTemplates& templates() { return *templates_; }
    QMenu* insertFieldMenu() const { return insertFieldMenu_; }
    QMenu* templatesMenu() const { return templatesMenu_; }

protected:
    // The marker of `position` (with `defaultText` when given) at the place
    // that the focus and the mode choose.
    void insertMarker(int position, const std::optional<QString>& defaultText, bool subjectFocused);
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // "Проверить на спам": the message as it stands is to be checked.
    void spamCheckRequested();

private:
    void buildLayout();
    QToolBar* buildPageToolbar();
    QHBoxLayout* buildSubjectRow();
    QWidget* buildEditorAndFormatRow();
    QWidget* buildEditAreaWithModeBar();
    void buildAttachmentPanel(QWidget* above);
    void buildInsertFieldMenu();
    void rebuildTemplatesMenu();
    void editTemplateList();
    void applyModeLook();
    // Source mode: makes the editor's body the source box's text.
    void writeSourceBack();
    void blockedEditorKey(int key);
    // The editor's document has loaded: it takes the place of the loading note.
    void editorReady();
    QListWidgetItem* itemAt(int index) const;
    void setItemIcon(QListWidgetItem* item, int icon);
    void attachmentContextMenu(const QPoint& at);

    MessageState& message_;
    CurrentGroup& group_;
    EditorMode mode_ = EditorMode::Formatted;
    Prompts prompts_;
    std::unique_ptr<SavedTemplates> templates_;
    std::unique_ptr<AttachmentImages> images_;

    QToolButton* templatesButton_ = nullptr;
    QToolButton* insertFieldButton_ = nullptr;
    QMenu* templatesMenu_ = nullptr;
    QMenu* insertFieldMenu_ = nullptr;
    QMenu* insertDefaultMenu_ = nullptr;
    QLineEdit* subject_ = nullptr;
    HtmlEditorToolbar* toolbar_ = nullptr;
    QLabel* modeLink_ = nullptr;
    QStackedWidget* editArea_ = nullptr;
    QWidget* formatPanel_ = nullptr;
    QLabel* loading_ = nullptr;
    SourceEditorPanel* sourcePanel_ = nullptr;
    HtmlSourceEditor* source_ = nullptr;
    HtmlView* editor_ = nullptr;
    RemotePicturesBar* remotePictures_ = nullptr;
    QWidget* modeBar_ = nullptr;
    QToolButton* messageButton_ = nullptr;
    QToolButton* sourceButton_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::unique_ptr<AttachmentPanel> attachmentPanel_;
    QListWidget* attachments_ = nullptr;
    // Where the subject box stood when the Insert Field menu opened: the
    // menu takes the focus while it is open.
    bool subjectFocusedAtMenu_ = false;
    bool insertMenuOpen_ = false;
    // Source mode: the source box text that the editor's body was last made
    // from (none: unknown).
    std::optional<QString> sourceInBody_;
};

}  // namespace tarnwick
