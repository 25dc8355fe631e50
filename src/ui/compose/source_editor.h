// The HTML source box of the Message step: a QScintilla editor with HTML
// highlighting in the desktop's colours, line numbers and a find bar. It holds
// the text the way a plain text box did (line breaks as "\n"), so switching to
// it and back leaves the body's bytes as they were.
#pragma once

#include <QString>
#include <QWidget>

#include <Qsci/qsciscintilla.h>

class QLabel;
class QLineEdit;
class QToolButton;
class QsciLexerHTML;

namespace tarnwick {

class HtmlSourceEditor : public QsciScintilla {
    Q_OBJECT
public:
    explicit HtmlSourceEditor(QWidget* parent = nullptr);

    // Replaces the whole text: caret at the start, nothing selected, no undo history.
    void setPlainText(const QString& text);
    QString toPlainText() const;
    // Types text in at the caret, over the selection; undo takes it back.
    void insertAtCaret(const QString& text);
    void clearUndoHistory();
    void moveCaretToStart();

    // Looks for text from the caret (or the selection's end), wrapping at the
    // end, case ignored; selects the match. False when there is none.
    bool findText(const QString& text, bool forward = true);

    // What a plain text box makes of a text: every line break (CR LF, CR,
    // the Unicode line and paragraph separators) becomes "\n".
    static QString normalizedText(QString text);


protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Lexer, margin, caret and selection colours from the palette, so that a
    // dark theme stays readable.
    void applyPalette();
    void fitLineNumberMargin();

    QsciLexerHTML* lexer_;
    bool applyingPalette_ = false;
    int marginDigits_ = 0;
};

// The editor with its find bar (Ctrl+F opens it, Enter and F3 find the next
// match, Shift+F3 the previous one, Escape closes it).
class SourceEditorPanel : public QWidget {
    Q_OBJECT
public:
    explicit SourceEditorPanel(QWidget* parent = nullptr);

    HtmlSourceEditor* editor() const { return editor_; }
    QLineEdit* findBox() const { return findBox_; }
    bool findBarShown() const;

    void openFindBar();
    void closeFindBar();
    // The next or previous match of the find box's text; opens the bar when
    // there is nothing to look for yet.
    void findNext();
    void findPrevious();

private:
    void find(bool forward);

    HtmlSourceEditor* editor_;
    QWidget* findBar_;
    QLineEdit* findBox_;
    QLabel* findStatus_;
};

}  // namespace tarnwick
