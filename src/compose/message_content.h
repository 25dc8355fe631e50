// The message of the Message step as data: what the templates, the Mailing
// and Settings steps read and write of it. The Message page implements it
// (through ui/compose/message_editor.h).
#pragma once

#include <QString>
#include <QStringList>

#include "compose/editor_mode.h"

namespace tarnwick {

class MessageContent {
public:
    virtual ~MessageContent() = default;
    virtual QString subject() const = 0;
    virtual void setSubject(const QString& subject) = 0;
    virtual EditorMode editorMode() const = 0;
    // The message goes out as HTML whenever the editor is not in plain text.
    bool isHtmlMessage() const { return editorMode() != EditorMode::PlainText; }
    virtual void setEditorMode(EditorMode mode) = 0;
    virtual QString messageHtml() = 0;  // GetMessageHtml
    virtual QString messageText() = 0;  // GetMessageText
    // SetEditorHtml, after which the editor leaves and re-enters editing mode.
    virtual void setEditorHtml(const QString& html) = 0;
    virtual QStringList attachmentPaths() const = 0;  // stored paths in list order
    virtual void clearAttachments() = 0;
    virtual void addAttachment(const QString& path) = 0;
};

}  // namespace tarnwick
