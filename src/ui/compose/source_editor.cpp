#include "ui/compose/source_editor.h"

#include "ui/common/contrast.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <Qsci/qscilexerhtml.h>

#include <cmath>

#include "base/translation.h"

namespace tarnwick {

namespace {

// A colour of the given hue that reads well on the background: darker on a
// light one, lighter on a dark one, until the contrast is that of body text.
QColor readableOn(const QColor& background, int hue, double saturation) {
    const bool dark = background.lightnessF() < 0.5;
    double lightness = dark ? 0.70 : 0.38;
    QColor colour = QColor::fromHslF(hue / 360.0, saturation, lightness);
    while (contrastRatio(colour, background) < 4.5 && lightness > 0.0 && lightness < 1.0) {
        lightness += dark ? 0.04 : -0.04;
        colour = QColor::fromHslF(hue / 360.0, saturation, std::clamp(lightness, 0.0, 1.0));
    }
    return colour;
}

// Half-way between the text and the background, kept readable.
QColor mutedOn(const QColor& text, const QColor& background) {
    QColor colour = QColor::fromRgbF((text.redF() + background.redF()) / 2, (text.greenF() + background.greenF()) / 2,
                                     (text.blueF() + background.blueF()) / 2);
    for (int step = 0; step < 10 && contrastRatio(colour, background) < 4.5; ++step) {
        colour = QColor::fromRgbF((colour.redF() + text.redF()) / 2, (colour.greenF() + text.greenF()) / 2,
                                  (colour.blueF() + text.blueF()) / 2);
    }
    return colour;
}

constexpr int kLineNumberMargin = 0;

// Bytes of the text in UTF-8 (a surrogate pair makes four).
long utf8Length(QStringView text) {
    long n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

}  // namespace

HtmlSourceEditor::HtmlSourceEditor(QWidget* parent) : QsciScintilla(parent), lexer_(new QsciLexerHTML(this)) {
    setObjectName(QStringLiteral("memEmailText"));
    setUtf8(true);
    // Enter writes the line break a plain text box writes.
    setEolMode(EolUnix);
    setAutoIndent(false);
    setIndentationsUseTabs(true);
    setTabIndents(false);
    setBraceMatching(NoBraceMatch);
    // A body is often one line of 100 KB or more: no wrapping, and the layout
    // of the lines on screen kept between paints.
    setWrapMode(WrapNone);
    SendScintilla(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    // A keystroke lays out its whole line again; with the widths of its short
    // pieces kept (64 times the default cache), a 1 MB line takes a third less.
    SendScintilla(SCI_SETPOSITIONCACHE, 65536UL);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
    SendScintilla(SCI_SETSCROLLWIDTH, 1);
    setLexer(lexer_);
    setMarginType(kLineNumberMargin, NumberMargin);
    setMarginLineNumbers(kLineNumberMargin, true);
    for (int margin = 1; margin < 5; ++margin) setMarginWidth(margin, 0);
    connect(this, &QsciScintilla::linesChanged, this, &HtmlSourceEditor::fitLineNumberMargin);
    applyPalette();  // colours, margin and its width
}

QString HtmlSourceEditor::normalizedText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == QChar::LineSeparator || u == QChar::ParagraphSeparator) c = QLatin1Char('\n');
    }
    return text;
}

void HtmlSourceEditor::setPlainText(const QString& text) {
    const QByteArray bytes = normalizedText(text).toUtf8();
    // Appended with its length, so that nothing after a NUL is lost.
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(bytes.size()), bytes.constData());
    clearUndoHistory();
    moveCaretToStart();
}

QString HtmlSourceEditor::toPlainText() const {
    const long length = SendScintilla(SCI_GETLENGTH);
    if (length <= 0) return {};
    // The buffer itself, without a copy on our side.
    const auto* bytes = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return QString::fromUtf8(bytes, length);
}

void HtmlSourceEditor::insertAtCaret(const QString& text) { replaceSelectedText(normalizedText(text)); }

void HtmlSourceEditor::clearUndoHistory() {
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETSAVEPOINT);
}

void HtmlSourceEditor::moveCaretToStart() {
    // Without scrolling the caret into view: that lays out its whole line,
    // which for a body on one line costs a millisecond per 2 KB.
    SendScintilla(SCI_SETEMPTYSELECTION, 0L);
    SendScintilla(SCI_SETFIRSTVISIBLELINE, 0L);
    SendScintilla(SCI_SETXOFFSET, 0L);
}

bool HtmlSourceEditor::findText(const QString& text, bool forward) {
    if (text.isEmpty()) return false;
    // Scintilla folds the case of ASCII only: the search runs on the text,
    // and its places are turned into the editor's byte positions.
    const auto* bytes = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    const long length = SendScintilla(SCI_GETLENGTH);
    const QString all = QString::fromUtf8(bytes, length);
    const long fromByte = SendScintilla(forward ? SCI_GETSELECTIONEND : SCI_GETSELECTIONSTART);
    const qsizetype from = QString::fromUtf8(bytes, fromByte).size();
    qsizetype at = -1;
    if (forward) {
        at = all.indexOf(text, from, Qt::CaseInsensitive);
        if (at < 0) at = all.indexOf(text, 0, Qt::CaseInsensitive);
    } else {
        // The last match that ends before the selection, else the last of all.
        const qsizetype limit = from - text.size();
        at = limit >= 0 ? all.lastIndexOf(text, limit, Qt::CaseInsensitive) : -1;
        if (at < 0) at = all.lastIndexOf(text, -1, Qt::CaseInsensitive);
    }
    if (at < 0) return false;
    const long start = utf8Length(QStringView(all).left(at));
    const long end = start + utf8Length(QStringView(all).mid(at, text.size()));
    SendScintilla(SCI_SETSEL, static_cast<unsigned long>(start), end);
    SendScintilla(SCI_SCROLLCARET);
    return true;
}

void HtmlSourceEditor::fitLineNumberMargin() {
    int digits = 1;
    for (int n = std::max(1, lines()); n >= 10; n /= 10) ++digits;
    digits = std::max(digits, 3);
    if (digits == marginDigits_) return;
    marginDigits_ = digits;
    setMarginWidth(kLineNumberMargin, QString(digits + 1, QLatin1Char('9')));
}

void HtmlSourceEditor::applyPalette() {
    applyingPalette_ = true;
    const QPalette& p = palette();
    const QColor base = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::Text);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    lexer_->setDefaultFont(font);
    lexer_->setFont(font, -1);
    lexer_->setDefaultPaper(base);
    lexer_->setDefaultColor(text);
    lexer_->setPaper(base, -1);
    lexer_->setColor(text, -1);
    const QColor tag = readableOn(base, 215, 0.75);
    const QColor unknown = readableOn(base, 0, 0.75);
    const QColor attribute = readableOn(base, 280, 0.55);
    const QColor value = readableOn(base, 130, 0.65);
    const QColor number = readableOn(base, 30, 0.80);
    const QColor entity = readableOn(base, 320, 0.60);
    const QColor comment = mutedOn(text, base);
    lexer_->setColor(tag, QsciLexerHTML::Tag);
    lexer_->setColor(tag, QsciLexerHTML::XMLTagEnd);
    lexer_->setColor(unknown, QsciLexerHTML::UnknownTag);
    lexer_->setColor(attribute, QsciLexerHTML::Attribute);
    lexer_->setColor(unknown, QsciLexerHTML::UnknownAttribute);
    lexer_->setColor(value, QsciLexerHTML::HTMLDoubleQuotedString);
    lexer_->setColor(value, QsciLexerHTML::HTMLSingleQuotedString);
    lexer_->setColor(value, QsciLexerHTML::HTMLValue);
    lexer_->setColor(number, QsciLexerHTML::HTMLNumber);
    lexer_->setColor(entity, QsciLexerHTML::Entity);
    lexer_->setColor(comment, QsciLexerHTML::HTMLComment);
    lexer_->setColor(comment, QsciLexerHTML::SGMLComment);
    lexer_->setColor(comment, QsciLexerHTML::CDATA);
    lexer_->setColor(text, QsciLexerHTML::OtherInTag);

    setPaper(base);
    setColor(text);
    setCaretForegroundColor(text);
    setSelectionBackgroundColor(p.color(QPalette::Highlight));
    setSelectionForegroundColor(p.color(QPalette::HighlightedText));
    // The lexer's colours reach the styles when it is set again; the margin's
    // come after, as setting the lexer resets them.
    setLexer(lexer_);
    setMarginsBackgroundColor(p.color(QPalette::Window));
    setMarginsForegroundColor(mutedOn(p.color(QPalette::WindowText), p.color(QPalette::Window)));
    setMarginsFont(font);
    setMarginType(kLineNumberMargin, NumberMargin);
    marginDigits_ = 0;
    fitLineNumberMargin();
    applyingPalette_ = false;
}

void HtmlSourceEditor::changeEvent(QEvent* event) {
    QsciScintilla::changeEvent(event);
    if (!applyingPalette_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
                              event->type() == QEvent::FontChange))
        applyPalette();
}

void HtmlSourceEditor::keyPressEvent(QKeyEvent* event) {
    // Tab types a tab; Shift+Tab and Ctrl+Tab leave the box, so the keyboard
    // is never caught in it.
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && (mods & Qt::ShiftModifier))) {
        QWidget::focusNextPrevChild(false);
        return;
    }
    if (event->key() == Qt::Key_Tab && (mods & Qt::ControlModifier)) {
        QWidget::focusNextPrevChild(true);
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

// --- the panel with the find bar ------------------------------------------------

SourceEditorPanel::SourceEditorPanel(QWidget* parent) : QWidget(parent), editor_(new HtmlSourceEditor(this)) {
    setObjectName(QStringLiteral("pnlEmailSource"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(editor_, 1);

    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("pnlEmailSourceFind"));
    auto* row = new QHBoxLayout(findBar_);
    row->setContentsMargins(2, 0, 2, 2);
    auto* label = new QLabel(translate("Найти:"), findBar_);
    findBox_ = new QLineEdit(findBar_);
    findBox_->setObjectName(QStringLiteral("edEmailSourceFind"));
    label->setBuddy(findBox_);
    auto* previous = new QToolButton(findBar_);
    previous->setObjectName(QStringLiteral("tbnEmailSourceFindPrevious"));
    previous->setText(translate("Назад"));
    previous->setToolTip(translate("Предыдущее совпадение (Shift+F3)"));
    auto* next = new QToolButton(findBar_);
    next->setObjectName(QStringLiteral("tbnEmailSourceFindNext"));
    next->setText(translate("Далее"));
    next->setToolTip(translate("Следующее совпадение (F3)"));
    auto* close = new QToolButton(findBar_);
    close->setObjectName(QStringLiteral("tbnEmailSourceFindClose"));
    close->setText(translate("Закрыть"));
    close->setToolTip(translate("Закрыть поиск (Esc)"));
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName(QStringLiteral("lblEmailSourceFindStatus"));
    row->addWidget(label);
    row->addWidget(findBox_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(findStatus_);
    row->addWidget(close);
    layout->addWidget(findBar_);
    findBar_->hide();

    connect(findBox_, &QLineEdit::returnPressed, this, &SourceEditorPanel::findNext);
    connect(findBox_, &QLineEdit::textEdited, this, [this] { findStatus_->clear(); });
    connect(next, &QToolButton::clicked, this, &SourceEditorPanel::findNext);
    connect(previous, &QToolButton::clicked, this, &SourceEditorPanel::findPrevious);
    connect(close, &QToolButton::clicked, this, &SourceEditorPanel::closeFindBar);
    auto shortcut = [this](const QKeySequence& keys, void (SourceEditorPanel::*slot)()) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), &SourceEditorPanel::openFindBar);
    shortcut(QKeySequence(Qt::Key_F3), &SourceEditorPanel::findNext);
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), &SourceEditorPanel::findPrevious);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), findBar_);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &SourceEditorPanel::closeFindBar);
}

bool SourceEditorPanel::findBarShown() const { return findBar_->isVisibleTo(this); }

void SourceEditorPanel::openFindBar() {
    findBar_->show();
    // The selected text is what the operator most likely looks for.
    const QString selected = editor_->selectedText();
    if (!selected.isEmpty() && !selected.contains(QLatin1Char('\n'))) findBox_->setText(selected);
    findStatus_->clear();
    findBox_->setFocus();
    findBox_->selectAll();
}

void SourceEditorPanel::closeFindBar() {
    findBar_->hide();
    editor_->setFocus();
}

void SourceEditorPanel::findNext() { find(true); }

void SourceEditorPanel::findPrevious() { find(false); }

void SourceEditorPanel::find(bool forward) {
    if (findBox_->text().isEmpty()) {
        openFindBar();
        return;
    }
    const bool found = editor_->findText(findBox_->text(), forward);
    findStatus_->setText(found ? QString() : translate("Не найдено"));
}

}  // namespace tarnwick
