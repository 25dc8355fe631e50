/*
 * Supplies the steps for inserting a column marker as functions that depend only on their
 * arguments. The tag of a menu item is the position that markerText turns into a letter, and
 * insertIntoTextBox places the finished marker in plain text.
 */
#include "compose/insert_field.h"

#include "compose/personalize.h"

#include <algorithm>

namespace tarnwick {

QList<InsertFieldItem> buildInsertFieldItems(const QStringList& fields, const QStringList& titles) {
    QList<InsertFieldItem> items;
    const int count = std::min<int>(fields.size(), kMarkerColumnCount);
    for (int i = 0; i < count; ++i) {
        // Skipped columns still use up their position: if column 1 is no data field, the tags run
        // 0, 2 and the letters stay A, C.
        if (!isDataField(fields.at(i))) continue;
        items.append({i < titles.size() ? titles.at(i) : fields.at(i), i});
    }
    return items;
}

QString markerText(int position) {
    // Position 3 gives "((D))". The range is not checked here, so callers must pass 0 to 25.
    return QStringLiteral("((") + QChar(char16_t(u'A' + position)) + QStringLiteral("))");
}

QString markerText(int position, const QString& defaultText, bool html) {
    return QStringLiteral("((") + QChar(char16_t(u'A' + position)) + QLatin1Char('|') +
           (html ? htmlEscapedValue(defaultText) : defaultText) + QStringLiteral("))");
}

bool isValidMarkerDefault(const QString& defaultText) {
    return defaultText.size() <= kMaxMarkerDefaultChars && !defaultText.contains(QStringLiteral("((")) &&
           !defaultText.contains(QStringLiteral("))")) && !defaultText.contains(QLatin1Char('\n')) &&
           !defaultText.contains(QLatin1Char('\r'));
}

InsertTarget chooseInsertTarget(bool subjectHasFocus, bool htmlSourceMode, bool editorSelectionIsObject) {
    // The order decides: a focused subject box wins in either editor mode, and a selected object
    // matters only outside source mode.
    if (subjectHasFocus) return InsertTarget::SubjectBox;
    if (htmlSourceMode) return InsertTarget::SourceBox;
    return editorSelectionIsObject ? InsertTarget::Nothing : InsertTarget::HtmlEditor;
}

TextBoxEdit insertIntoTextBox(const QString& text, int selStart, int selLength, const QString& marker) {
    const int size = static_cast<int>(text.size());
    const int start = std::clamp(selStart, 0, size);
    // In a text of 10, start 8 with length 5 ends at 10. A negative length counts as 0, a plain
    // insertion.
    const int end = std::clamp(start + std::max(selLength, 0), start, size);
    TextBoxEdit edit;
    edit.text = text.left(start) + marker + text.mid(end);
    edit.caret = start + static_cast<int>(marker.size());
    return edit;
}

}  // namespace tarnwick
