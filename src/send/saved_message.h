// The message of the Message step as the settings file saved it: what the
// command mails, read-only (the command never edits or saves the message).
#pragma once

#include "compose/message_editor.h"
#include "settings/settings_state.h"

namespace tarnwick {

class SavedMessage : public MessageEditor {
public:
    explicit SavedMessage(const MessageState& message) : message_(message) {}
    QString subject() const override { return message_.subject; }
    void setSubject(const QString& subject) override { message_.subject = subject; }
    EditorMode editorMode() const override { return message_.isHtml ? EditorMode::Formatted : EditorMode::PlainText; }
    void setEditorMode(EditorMode mode) override { message_.isHtml = mode != EditorMode::PlainText; }
    QString messageHtml() override { return message_.isHtml ? message_.body : QString(); }
    QString messageText() override { return message_.isHtml ? QString() : message_.body; }
    void setEditorHtml(const QString& html) override { message_.body = html; }
    QStringList attachmentPaths() const override { return message_.attachments; }
    void clearAttachments() override { message_.attachments.clear(); }
    void addAttachment(const QString& path) override { message_.attachments << path; }
    void showAttachmentPanel(bool) override {}
    void refreshAttachmentIcons() override {}
    void focusSubject() override {}

private:
    MessageState message_;
};

}  // namespace tarnwick
