// The Message step as the other steps, the templates and the mailing run see
// it. The Message page implements it.
#pragma once

#include <QString>
#include <QStringList>

#include "compose/editor_mode.h"

namespace tarnwick {

class MessageEditor {
public:
    virtual ~MessageEditor() = default;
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
    virtual void showAttachmentPanel(bool show) = 0;
    // Re-checks every attached file: a missing one gets the missing-file icon.
    virtual void refreshAttachmentIcons() = 0;
    // The subject box gets the focus, or selects all of its text if it has it.
    virtual void focusSubject() = 0;
    // The operator let the message's pictures from the internet load (the
    // views hold them back until then); kept with the message.
    virtual bool remotePicturesAllowed() const { return false; }
    virtual void allowRemotePictures() {}
};

}  // namespace tarnwick
