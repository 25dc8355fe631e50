// The message as the settings file keeps it, behind the MessageContent
// interface: what the mailing tests give the pages instead of the HTML editor,
// and a Message step that stores its body as the real one does.
#pragma once
#include "compose/message_content.h"
#include "ui/common/wizard_page.h"

namespace tarnwick {

struct MessageState;

class SavedMessageEditor : public MessageContent {
public:
    explicit SavedMessageEditor(MessageState& message) : message_(message) {}
    QString subject() const override;
    void setSubject(const QString& subject) override;
    EditorMode editorMode() const override;
    void setEditorMode(EditorMode mode) override;
    QString messageHtml() override;
    QString messageText() override;
    void setEditorHtml(const QString& html) override;
    QStringList attachmentPaths() const override;
    void clearAttachments() override;
    void addAttachment(const QString& path) override;

private:
    MessageState& message_;
};

// The Message step's place: storing its state writes the body the editor
// gives (the HTML, or the text in plain text mode) into the message.
class SavedMessagePage : public WizardPage {
public:
    SavedMessagePage(MessageState& message, SavedMessageEditor& editor);
    void storeState() override;

private:
    MessageState& message_;
    SavedMessageEditor& editor_;
};

}  // namespace tarnwick
