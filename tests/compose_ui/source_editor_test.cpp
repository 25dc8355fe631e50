// The HTML source box: its text round trips byte for byte as the plain text
// box before it did, the find bar finds and selects, the colours follow the
// palette, and the keyboard gets in and out.
#include <gtest/gtest.h>

#include "ui/common/contrast.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <Qsci/qscilexerhtml.h>

#include <cmath>

#include "ui/compose/source_editor.h"
#include "support/ui_test_support.h"

namespace tarnwick {
namespace {

using testing_ui::waitFor;

QString oneMegabyteLine() {
    QString line;
    line.reserve(1 << 20);
    for (int i = 0; line.size() < (1 << 20); ++i)
        line += QStringLiteral("<div class=\"r%1\">Строка\t№%1 &amp; ((B))</div>").arg(i);
    return line;
}

// What the plain text box gave back for a text put into it.
QString plainTextBoxGives(const QString& text) {
    QPlainTextEdit box;
    box.setPlainText(text);
    return box.toPlainText();
}

TEST(SourceEditor, GivesBackWhatThePlainTextBoxGaveBack) {
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"empty", QString()},
        {"ascii", QStringLiteral("<div>Hello</div>")},
        {"crlf", QStringLiteral("<div>a</div>\r\n<div>b</div>\r\n")},
        {"lone cr and lf", QStringLiteral("a\rb\nc\r\n\r\nd")},
        {"tabs and spaces", QStringLiteral("\t<div>\t x  \t</div>\t")},
        {"non-ascii", QStringLiteral("<div>Привет, ((B))! Ünïcødé — 日本語 😀</div>")},
        {"unicode separators", QStringLiteral("a\u2028b\u2029c")},
        {"trailing line breaks", QStringLiteral("x\n\n\n")},
        {"1 MB single line", oneMegabyteLine()},
    };
    HtmlSourceEditor editor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.setPlainText(c.text);
        const QString expected = plainTextBoxGives(c.text);
        EXPECT_TRUE(editor.toPlainText() == expected) << editor.toPlainText().left(200).toStdString();
        // What the editor holds is those bytes, in UTF-8.
        const long length = editor.SendScintilla(QsciScintilla::SCI_GETLENGTH);
        const QByteArray held(static_cast<const char*>(editor.SendScintillaPtrResult(QsciScintilla::SCI_GETCHARACTERPOINTER)),
                              static_cast<int>(length));
        EXPECT_TRUE(held == expected.toUtf8());
        // Filled anew it starts at the top with nothing to undo.
        int line = -1, index = -1;
        editor.getCursorPosition(&line, &index);
        EXPECT_EQ(line, 0);
        EXPECT_EQ(index, 0);
        EXPECT_FALSE(editor.isUndoAvailable());
    }
    // A no-break space stays one: the plain text box made it a blank, which
    // changed how the body renders.
    const QString nbsp = QStringLiteral("a\u00a0b");
    editor.setPlainText(nbsp);
    EXPECT_EQ(editor.toPlainText(), nbsp);
    EXPECT_EQ(plainTextBoxGives(nbsp), QStringLiteral("a b"));
}

TEST(SourceEditor, TypedTextIsUndoneAndKeepsItsLineBreaks) {
    HtmlSourceEditor editor;
    editor.setPlainText(QStringLiteral("<div></div>"));
    editor.setCursorPosition(0, 5);
    editor.insertAtCaret(QStringLiteral("((B))\r\nx"));
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("<div>((B))\nx</div>"));
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("<div></div>"));
}

class SourceEditorWindow : public testing::Test {
protected:
    SourceEditorWindow() {
        auto* layout = new QVBoxLayout(&window);
        before = new QPushButton(QStringLiteral("before"), &window);
        layout->addWidget(before);
        panel = new SourceEditorPanel(&window);
        layout->addWidget(panel);
        editor = panel->editor();
        window.resize(600, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        editor->setFocus();
        waitFor([&] { return editor->hasFocus(); });
    }
    QString selection() const { return editor->selectedText(); }
    int selectionStart() const {
        return static_cast<int>(editor->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART));
    }

    QWidget window;
    QPushButton* before = nullptr;
    SourceEditorPanel* panel = nullptr;
    HtmlSourceEditor* editor = nullptr;
};

TEST_F(SourceEditorWindow, FindSelectsEachMatchInTurnAndWraps) {
    // Positions are bytes of UTF-8: "Ёлка" takes 8.
    editor->setPlainText(QStringLiteral("<div>Ёлка</div><div>ёлка</div>\n<p>ЁЛКА</p>"));
    ASSERT_FALSE(panel->findBarShown());
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(panel->findBarShown());
    ASSERT_TRUE(waitFor([&] { return panel->findBox()->hasFocus(); }));
    panel->findBox()->setText(QStringLiteral("ёлка"));
    QTest::keyClick(panel->findBox(), Qt::Key_Return);
    // Case is ignored, Cyrillic included.
    EXPECT_EQ(selection(), QStringLiteral("Ёлка"));
    EXPECT_EQ(selectionStart(), 5);
    QTest::keyClick(panel->findBox(), Qt::Key_F3);
    EXPECT_EQ(selection(), QStringLiteral("ёлка"));
    EXPECT_EQ(selectionStart(), 24);
    QTest::keyClick(panel->findBox(), Qt::Key_F3);
    EXPECT_EQ(selection(), QStringLiteral("ЁЛКА"));
    // At the end it wraps to the first again.
    QTest::keyClick(panel->findBox(), Qt::Key_F3);
    EXPECT_EQ(selectionStart(), 5);
    // Shift+F3 goes back, wrapping to the last.
    QTest::keyClick(panel->findBox(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(selection(), QStringLiteral("ЁЛКА"));

    // Nothing to find: said, and the selection stays.
    panel->findBox()->setText(QStringLiteral("ель"));
    QTest::keyClick(panel->findBox(), Qt::Key_Return);
    EXPECT_EQ(selection(), QStringLiteral("ЁЛКА"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("lblEmailSourceFindStatus"))->text(),
              QStringLiteral("Не найдено"));

    // Escape closes the bar and the editor has the keyboard again; F3 there
    // goes on with the last text.
    panel->findBox()->setText(QStringLiteral("div"));
    QTest::keyClick(panel->findBox(), Qt::Key_Escape);
    EXPECT_FALSE(panel->findBarShown());
    ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); }));
    editor->setCursorPosition(0, 0);
    QTest::keyClick(editor, Qt::Key_F3);
    EXPECT_EQ(selection(), QStringLiteral("div"));
    EXPECT_EQ(selectionStart(), 1);
    // Ctrl+F with a selection looks for it.
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(panel->findBox()->text(), QStringLiteral("div"));
}

TEST_F(SourceEditorWindow, FindIsQuickOnAMegabyteLine) {
    // Not a timing: the match near the end of one long line is found and selected.
    QString text = oneMegabyteLine();
    text += QStringLiteral("<span>конец</span>");
    editor->setPlainText(text);
    EXPECT_TRUE(editor->findText(QStringLiteral("КОНЕЦ")));
    EXPECT_EQ(selection(), QStringLiteral("конец"));
    int line = -1, index = -1;
    editor->getCursorPosition(&line, &index);
    EXPECT_EQ(line, 0);
}

TEST_F(SourceEditorWindow, TabTypesATabAndTheKeyboardGetsOut) {
    editor->setPlainText(QStringLiteral("ab"));
    editor->setCursorPosition(0, 1);
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a\tb"));
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return before->hasFocus(); }));
    editor->setFocus();
    ASSERT_TRUE(waitFor([&] { return editor->hasFocus(); }));
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return !editor->hasFocus(); }));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a\tb"));
    EXPECT_FALSE(editor->accessibleName().isEmpty() && editor->objectName().isEmpty());
}

// The colour Scintilla paints a style with (it keeps them as 0xBBGGRR).
QColor styleColour(HtmlSourceEditor& editor, unsigned message, int style) {
    const long v = editor.SendScintilla(message, static_cast<unsigned long>(style));
    return QColor(static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>((v >> 16) & 0xff));
}

TEST_F(SourceEditorWindow, ColoursComeFromThePaletteAndStayReadable) {
    struct Theme {
        const char* name;
        QColor base, text, window, windowText;
    };
    const Theme themes[] = {
        {"light", QColor(255, 255, 255), QColor(0, 0, 0), QColor(239, 239, 239), QColor(0, 0, 0)},
        {"dark", QColor(30, 30, 30), QColor(230, 230, 230), QColor(45, 45, 45), QColor(220, 220, 220)},
        {"solarized dark", QColor(0, 43, 54), QColor(131, 148, 150), QColor(7, 54, 66), QColor(147, 161, 161)},
    };
    editor->setPlainText(QStringLiteral("<!-- c --><div class=\"x\" id='y' width=5>a &amp; b<zz>u</zz></div>"));
    for (const Theme& t : themes) {
        SCOPED_TRACE(t.name);
        QPalette p = editor->palette();
        p.setColor(QPalette::Base, t.base);
        p.setColor(QPalette::Text, t.text);
        p.setColor(QPalette::Window, t.window);
        p.setColor(QPalette::WindowText, t.windowText);
        editor->setPalette(p);  // as a theme change does
        EXPECT_EQ(styleColour(*editor, QsciScintilla::SCI_STYLEGETBACK, QsciLexerHTML::Default), t.base);
        EXPECT_EQ(styleColour(*editor, QsciScintilla::SCI_STYLEGETFORE, QsciLexerHTML::Default), t.text);
        for (int style : {int(QsciLexerHTML::Tag), int(QsciLexerHTML::UnknownTag), int(QsciLexerHTML::Attribute),
                          int(QsciLexerHTML::HTMLDoubleQuotedString), int(QsciLexerHTML::HTMLSingleQuotedString),
                          int(QsciLexerHTML::HTMLNumber), int(QsciLexerHTML::Entity), int(QsciLexerHTML::HTMLComment)}) {
            const QColor fore = styleColour(*editor, QsciScintilla::SCI_STYLEGETFORE, style);
            EXPECT_EQ(styleColour(*editor, QsciScintilla::SCI_STYLEGETBACK, style), t.base) << style;
            EXPECT_GE(contrastRatio(fore, t.base), 4.5) << "style " << style << " " << fore.name().toStdString();
        }
        // Tags stand out from the text.
        EXPECT_NE(styleColour(*editor, QsciScintilla::SCI_STYLEGETFORE, QsciLexerHTML::Tag), t.text);
        const QColor numbers = styleColour(*editor, QsciScintilla::SCI_STYLEGETBACK, 33 /* STYLE_LINENUMBER */);
        EXPECT_EQ(numbers, t.window);
    }
    // Line numbers are shown.
    EXPECT_EQ(editor->marginType(0), QsciScintilla::NumberMargin);
    EXPECT_GT(editor->marginWidth(0), 0);
}

}  // namespace
}  // namespace tarnwick
