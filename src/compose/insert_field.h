// The Insert Field menu of the Message step: which columns it offers, the
// marker each item writes, and where and how the marker goes in.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick {

struct InsertFieldItem {
    QString caption;  // the column's title
    int tag = 0;      // the column's position, hence its letter
};

// One item per data column in position order, hidden columns included.
// Columns from position 26 on are not offered: no marker reaches them.
// `fields` and `titles` are the column list's field names and titles.
QList<InsertFieldItem> buildInsertFieldItems(const QStringList& fields, const QStringList& titles);

// "((" + the upper-case letter of the position + "))".
QString markerText(int position);
// "((" + the letter + "|" + the default + "))": the marker that takes
// `defaultText` for a blank value. The default as the text of an HTML body
// holds it when `html` (& < > " ' as character references).
QString markerText(int position, const QString& defaultText, bool html);
// Whether `defaultText` can be a marker's default: no "((" or "))", no line
// break, at most kMaxMarkerDefaultChars characters.
bool isValidMarkerDefault(const QString& defaultText);

enum class InsertTarget {
    SubjectBox,  // the subject box has the focus
    SourceBox,   // the editor shows the HTML source: its text box, focused or not
    HtmlEditor,  // pasted as HTML at the editor's selection or caret
    Nothing,     // the editor's selection is an object (a picture): nothing goes in
};

InsertTarget chooseInsertTarget(bool subjectHasFocus, bool htmlSourceMode, bool editorSelectionIsObject);

struct TextBoxEdit {
    QString text;
    int caret = 0;
};

// Replaces the selection [selStart, selStart + selLength) with the marker and
// puts the caret right after it. Out-of-range selections are clamped.
TextBoxEdit insertIntoTextBox(const QString& text, int selStart, int selLength, const QString& marker);

}  // namespace tarnwick
