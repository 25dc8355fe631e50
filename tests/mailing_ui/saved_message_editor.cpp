/*
 * Both classes work straight on a MessageState held by reference and keep no copy, so a change
 * shows at once to whoever shares that object. The editor's HTML lives in previewHtml, and body
 * stays as it was until storeState() fills it. The isHtml flag, set through setEditorMode(),
 * decides which of the two getters storeState() asks.
 */
#include "saved_message_editor.h"

#include <QRegularExpression>

#include "settings/settings_state.h"

namespace tarnwick {

QString SavedMessageEditor::subject() const { return message_.subject; }
void SavedMessageEditor::setSubject(const QString& subject) { message_.subject = subject; }
EditorMode SavedMessageEditor::editorMode() const {
    return message_.isHtml ? EditorMode::Formatted : EditorMode::PlainText;
}
void SavedMessageEditor::setEditorMode(EditorMode mode) { message_.isHtml = mode != EditorMode::PlainText; }
QString SavedMessageEditor::messageHtml() { return message_.previewHtml; }

QString SavedMessageEditor::messageText() {
    // The stored body is HTML (plain text arrives wrapped in DIVs): each
    // closed block becomes a line, the tags go.
    QString text = message_.previewHtml;
    text.remove(QRegularExpression(QStringLiteral("[\\r\\n]")));
    text.replace(QRegularExpression(QStringLiteral("</(div|p)>|<br\\s*/?>"),
                                    QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("\r\n"));
    // Tags go before the entities are decoded; the other way round, text such as "&lt;b&gt;" would
    // turn into a tag and be lost.
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Decoded last, so "&amp;lt;" ends as the text "&lt;" and not as "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // The last block's break ends no further line: "<div>a</div><div>b</div>" gives "a\r\nb".
    if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);
    return text;
}

void SavedMessageEditor::setEditorHtml(const QString& html) { message_.previewHtml = html; }
QStringList SavedMessageEditor::attachmentPaths() const { return message_.attachments; }
void SavedMessageEditor::clearAttachments() { message_.attachments.clear(); }
void SavedMessageEditor::addAttachment(const QString& path) { message_.attachments << path; }

}  // namespace tarnwick

namespace tarnwick {

SavedMessagePage::SavedMessagePage(MessageState& message, SavedMessageEditor& editor)
    : WizardPage(QStringLiteral("tabMessage"), QStringLiteral("Шаг"), QString()),
      message_(message),
      editor_(editor) {}

void SavedMessagePage::storeState() {
    message_.body = message_.isHtml ? editor_.messageHtml() : editor_.messageText();
}

}  // namespace tarnwick
