/*
 * Turns toolbar clicks into edits of the message shown in an HtmlView. Most buttons end in
 * execCommand(), which builds a document.execCommand script; clipboard and undo buttons trigger
 * the web page's own actions instead. The colour, link and picture buttons first query the
 * document and wait for its answer, then ask the operator through a prompt callback or a dialog,
 * and run the command only if a usable answer comes back. The font size box feeds its text down
 * the same path. The constructor wires all this up and also makes the print actions, which get no
 * button.
 */
#include "ui/compose/html_editor_toolbar.h"

#include <QAction>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <limits>

#include "base/translation.h"
#include "ui/compose/document_printing.h"
#include "ui/compose/html_view.h"
#include "ui/compose/toolbar_icons.h"
#include "ui/common/accessibility.h"
#include "ui/common/file_dialogs.h"

namespace tarnwick {

namespace {

// The seven HTML font sizes. The arrows (and the wheel and the arrow keys)
// step within them; a typed number, whatever it is, goes to the editor as
// typed, which decides what to make of it.
class FontSizeBox : public QSpinBox {
public:
    // These limits bind the stepping only; the box's range is wider.
    static constexpr int kSmallest = 1;
    static constexpr int kLargest = 7;

    FontSizeBox(QWidget* parent, std::function<void(const QString&)> apply)
        : QSpinBox(parent), apply_(std::move(apply)) {
        // The wide range lets a typed 0 or 12 through the box's validator; a range of 1 to 7 would
        // refuse such input before textEdited could pass it on.
        setRange(0, std::numeric_limits<int>::max());
        // Setting the value in code does not emit textEdited, so building the box sends no command
        // to the editor.
        setValue(3);
        // Typing applies each change; putting the last value back when the
        // operator leaves a cleared box does not.
        connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { apply_(text); });
    }

    // Replaces the base stepping so that a step lands within 1 to 7 even from a typed number
    // outside it: from 12 one step down gives clamp(11) = 7, and from 0 one step up gives 1.
    void stepBy(int steps) override {
        const int next = std::clamp(value() + steps, kSmallest, kLargest);
        // Both tests are needed: a cleared box keeps its last value while its text is empty, and a
        // step must then still write the number back and apply it.
        if (next == value() && text() == QString::number(next)) return;
        setValue(next);
        // setValue() does not emit textEdited, so a step has to apply its result itself.
        apply_(text());
    }

protected:
    // The base class would judge by the range set above, not by the limits for stepping. At a
    // typed 12 only down is offered; an up step there would be clamped to 7 and so lower the
    // number.
    StepEnabled stepEnabled() const override {
        StepEnabled enabled = StepNone;
        if (value() < kLargest) enabled |= StepUpEnabled;
        if (value() > kSmallest) enabled |= StepDownEnabled;
        return enabled;
    }

private:
    // Receives the raw text, which is empty while the box is cleared, so the callee must parse and
    // check it.
    std::function<void(const QString&)> apply_;
};

}  // namespace

// The editor is held by reference and used at each click, so it must outlive the toolbar. The tool
// bar has to exist before the first addCommand() call, and the order of the calls is the order of
// the buttons.
HtmlEditorToolbar::HtmlEditorToolbar(HtmlView& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("EmailHTMLEditorToolbarFrame"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("StandardToolBar"));
    toolBar_->setAccessibleName(translate("Форматирование"));
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    layout->addWidget(toolBar_);

    // The closure keeps the bare pointer until the click, so pass string literals only; a
    // temporary buffer would be gone by then.
    auto plain = [this](const char* command) { return [this, command] { execCommand(QString::fromLatin1(command)); }; };
    // The page is looked up at each click, so the toolbar can be built before the view has loaded.
    // HtmlPage's settings deny scripts the clipboard; these actions do not go through a script.
    auto page = [this](QWebEnginePage::WebAction action) {
        return [this, action] {
            // Before its document is there the editor has nothing to act on.
            if (editor_.htmlPage() != nullptr) editor_.htmlPage()->triggerAction(action);
        };
    };
    // The keys named in the hints are only text here: addCommand() sets no shortcut on its action.
    addCommand("EditCutCmd", "CutButton", QStringLiteral("Вырезать (Ctrl+X)"), QStringLiteral("✂"),
               page(QWebEnginePage::Cut));
    addCommand("EditCopyCmd", "CopyButton", QStringLiteral("Копировать (Ctrl+C)"), QStringLiteral("⎘"),
               page(QWebEnginePage::Copy));
    addCommand("EditPasteCmd", "PasteButton", QStringLiteral("Вставить (Ctrl+V)"), QStringLiteral("📋"),
               page(QWebEnginePage::Paste));
    toolBar_->addSeparator();
    addCommand("EditUndoCmd", "UndoButton", QStringLiteral("Отменить (Ctrl+Z)"), QStringLiteral("↶"),
               page(QWebEnginePage::Undo));
    addCommand("EditRedoCmd", "RedoButton", QStringLiteral("Повторить (Ctrl+Y)"), QStringLiteral("↷"),
               page(QWebEnginePage::Redo));
    toolBar_->addSeparator();

    fontSize_ = new FontSizeBox(toolBar_, [this](const QString& text) { fontSizeChanged(text); });
    fontSize_->setObjectName(QStringLiteral("edFontSize"));
    fontSize_->setFixedWidth(37);
    fontSize_->setAccessibleName(translate(QStringLiteral("Размер шрифта")));
    fontSize_->setToolTip(translate(QStringLiteral("Размер шрифта")));
    toolBar_->addWidget(fontSize_);

    addCommand("FormatBoldCmd", "BoldButton", QStringLiteral("Полужирный (Ctrl+B)"), QStringLiteral("Ж"),
               plain("bold"));
    addCommand("FormatItalicCmd", "ItalicButton", QStringLiteral("Курсив (Ctrl+I)"), QStringLiteral("К"),
               plain("italic"));
    addCommand("FormatUnderlineCmd", "UnderlineButton", QStringLiteral("Подчеркнутый (Ctrl+U)"),
               QStringLiteral("Ч"), plain("underline"));
    toolBar_->addSeparator();
    addCommand("FormatForeColorCmd", "ForeColorButton", QStringLiteral("Цвет текста"), QStringLiteral("A▾"),
               [this] { chooseColor(QStringLiteral("foreColor")); });
    addCommand("FormatBackColorCmd", "BackColorButton", QStringLiteral("Цвет фона"), QStringLiteral("▒"),
               [this] { chooseColor(QStringLiteral("backColor")); });
    toolBar_->addSeparator();
    addCommand("LinkCmd", "LinkButton", QStringLiteral("Вставить гиперссылку (Ctrl+K)"), QStringLiteral("🔗"),
               [this] { insertLink(); });
    addCommand("ImageCmd", "ImageButton", QStringLiteral("Вставить картинку"), QStringLiteral("🖼"),
               [this] { insertPicture(); });
    toolBar_->addSeparator();
    addCommand("AlignLeftCmd", "LeftButton", QStringLiteral("По левому краю (Ctrl+L)"), QStringLiteral("⯇"),
               [this] { alignLeft(); });
    addCommand("AlignCenterCmd", "CenterButton", QStringLiteral("По центру (Ctrl+E)"), QStringLiteral("≡"),
               [this] { alignCenter(); });
    addCommand("AlignRightCmd", "RightButton", QStringLiteral("По правому краю (Ctrl+R)"), QStringLiteral("⯈"),
               [this] { alignRight(); });
    toolBar_->addSeparator();
    addCommand("OrderedListCmd", "OrderedListButton", QStringLiteral("Нумерованный список"), QStringLiteral("1."),
               plain("insertOrderedList"));
    addCommand("UnorderedListCmd", "UnorderedListButton", QStringLiteral("Маркированный список"),
               QStringLiteral("•"), plain("insertUnorderedList"));
    toolBar_->addSeparator();
    addCommand("OutdentCmd", "OutdentButton", QStringLiteral("Уменьшить отступ"), QStringLiteral("⇤"),
               plain("outdent"));
    addCommand("IndentCmd", "IndentButton", QStringLiteral("Увеличить отступ"), QStringLiteral("⇥"),
               plain("indent"));

    printing_ = new DocumentPrinting(editor_, this);
    // Makes an action without adding it to the tool bar; the caller keeps the returned pointer for
    // the accessors.
    auto command = [this](const char* name, const QString& text, void (DocumentPrinting::*run)()) {
        auto* action = new QAction(translate(text), this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, printing_, run);
        return action;
    };
    printAction_ = command("FilePrintCmd", QStringLiteral("Печать..."), &DocumentPrinting::print);
    // A shortcut works only once its action belongs to a widget. The constructor adds this one to
    // none, so Ctrl+P stays idle until the owner places printAction() somewhere.
    printAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    printPreviewAction_ = command("FilePrintPreviewCmd", QStringLiteral("Предварительный просмотр печати"),
                                  &DocumentPrinting::printPreview);
    pageSetupAction_ = command("PrintSetupCmd", QStringLiteral("Параметры страницы..."), &DocumentPrinting::pageSetup);
    makeToolBarTabReachable(toolBar_);
}

// The action name is both the object name and the key for the icon. The symbol becomes the
// action's text, which a tool button shows when its icon is null, even in icon-only style.
QAction* HtmlEditorToolbar::addCommand(const char* actionName, const char* buttonName, const QString& hint,
                                       const QString& symbol, std::function<void()> run) {
    auto* action = new QAction(toolbarIcon(QString::fromLatin1(actionName)), symbol, this);
    action->setObjectName(QString::fromLatin1(actionName));
    const QString translated = translate(hint);
    action->setToolTip(translated);
    toolBar_->addAction(action);
    connect(action, &QAction::triggered, this, std::move(run));
    // The button exists only after addAction(); asked earlier, widgetForAction() would return null
    // and the names and size would be skipped.
    if (QWidget* button = toolBar_->widgetForAction(action)) {
        button->setObjectName(QString::fromLatin1(buttonName));
        // The screen reader says what the symbol means.
        button->setAccessibleName(translated);
        button->setFixedSize(24, 23);
    }
    return action;
}

// A null value becomes the script's null, while an empty but non-null string is sent as "". With
// foreColor and #ff0000 the script reads document.execCommand("foreColor", false, "#ff0000");.
// Before the document is ready, runScript() holds the script back until it is.
void HtmlEditorToolbar::execCommand(const QString& command, const QString& value) {
    // jsString() quotes and escapes both parts, so quotes or line breaks in a typed address stay
    // inside the literal. The two-argument arg() fills both places in one pass and leaves
    // sequences such as %20 in an address alone.
    editor_.runScript(QStringLiteral("document.execCommand(%1, false, %2);")
                          .arg(HtmlView::jsString(command),
                               value.isNull() ? QStringLiteral("null") : HtmlView::jsString(value)));
}

void HtmlEditorToolbar::alignLeft() { execCommand(QStringLiteral("justifyLeft")); }
void HtmlEditorToolbar::alignCenter() { execCommand(QStringLiteral("justifyCenter")); }
void HtmlEditorToolbar::alignRight() { execCommand(QStringLiteral("justifyRight")); }

// Runs at every keystroke: typing 12 sends size 1 and then size 12. Empty text fails to parse and
// sends nothing, so clearing the box leaves the selection as it is.
void HtmlEditorToolbar::fontSizeChanged(const QString& text) {
    bool ok = false;
    const int size = text.trimmed().toInt(&ok);
    if (!ok || size < 0) return;
    execCommand(QStringLiteral("fontSize"), QString::number(size));
}

// The same command name serves to read the current colour, which preselects the dialog, and to set
// the new one. evaluate() blocks in a local event loop that holds back user input until the answer
// or the deadline.
void HtmlEditorToolbar::chooseColor(const QString& command) {
    // The document answers "rgb(r, g, b)".
    const QString current =
        editor_.evaluate(QStringLiteral("document.queryCommandValue(%1)").arg(HtmlView::jsString(command)))
            .toString();
    // The pattern stops after the third number, so the alpha of an rgba() answer is dropped.
    static const QRegularExpression kRgb(QStringLiteral("rgba?\\((\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const QRegularExpressionMatch m = kRgb.match(current);
    // An answer in another form is tried as a colour name or #rrggbb text. An empty one gives an
    // invalid colour, which the prompt callback receives as it is and the dialog replaces with
    // black.
    const QColor initial = m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt())
                                        : QColor(current);
    std::optional<QColor> chosen;
    if (prompts_.chooseColor) {
        chosen = prompts_.chooseColor(initial);
    } else {
        const QColor c = QColorDialog::getColor(initial.isValid() ? initial : QColor(Qt::black), this);
        // A cancelled dialog returns an invalid colour; leaving the optional empty keeps the
        // document unchanged.
        if (c.isValid()) chosen = c;
    }
    if (!chosen || !chosen->isValid()) return;
    // name() gives #rrggbb, so red goes to the document as #ff0000.
    execCommand(command, chosen->name());
}

// Asks for an address only if the document would accept a link now. If evaluate() gets no answer
// it returns an invalid QVariant, which reads as false, and nothing happens.
void HtmlEditorToolbar::insertLink() {
    // A link needs selected text (or a caret inside the editable body).
    if (!editor_.evaluate(QStringLiteral("document.queryCommandEnabled('createLink')")).toBool()) return;
    std::optional<QString> address;
    if (prompts_.askLinkAddress) {
        address = prompts_.askLinkAddress();
    } else {
        bool ok = false;
        const QString typed = QInputDialog::getText(this, translate(QStringLiteral("Гиперссылка")),
                                                    translate(QStringLiteral("Адрес:")), QLineEdit::Normal,
                                                    QStringLiteral("http://"), &ok);
        // Only the flag tells a cancelled dialog from accepted text.
        if (ok) address = typed;
    }
    if (!address || address->trimmed().isEmpty()) return;
    execCommand(QStringLiteral("createLink"), address->trimmed());
}

// Follows insertLink(): check with the document, ask, then insert. The answer may be a file path
// or an address, and the two are told apart at the end.
void HtmlEditorToolbar::insertPicture() {
    if (!editor_.evaluate(QStringLiteral("document.queryCommandEnabled('insertImage')")).toBool()) return;
    std::optional<QString> picture;
    if (prompts_.choosePicture) {
        picture = prompts_.choosePicture();
    } else {
        const QString path = QFileDialog::getOpenFileName(
            this, translate(QStringLiteral("Вставить картинку")), lastFileFolder(),
            translate(QStringLiteral("Картинки")) + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.bmp);;") +
                translate(QStringLiteral("Все файлы")) + QStringLiteral(" (*)"));
        rememberFileFolder(path);
        // A cancelled file dialog returns an empty path, which leaves the optional unset.
        if (!path.isEmpty()) picture = path;
    }
    if (!picture || picture->trimmed().isEmpty()) return;
    const QString text = picture->trimmed();
    // A file goes in as a file:// address, which the sending sends inline; an
    // address stays a link.
    const QUrl url = QFileInfo(text).isAbsolute() ? QUrl::fromLocalFile(text) : QUrl(text);
    execCommand(QStringLiteral("insertImage"), url.toString(QUrl::FullyEncoded));
}

}  // namespace tarnwick
