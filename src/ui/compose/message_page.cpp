#include "ui/compose/message_page.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "base/text_routines.h"
#include "base/translation.h"
#include "compose/contact_files.h"
#include "compose/insert_field.h"
#include "ui/compose/contact_file_dialog.h"
#include "ui/compose/attachment_images.h"
#include "ui/compose/document_printing.h"
#include "ui/compose/html_editor_toolbar.h"
#include "ui/compose/html_view.h"
#include "ui/compose/remote_pictures_bar.h"
#include "ui/compose/source_editor.h"
#include "contacts/current_group.h"
#include "contacts/sqlite_db.h"
#include "ui/filters/edit_list_dialog.h"
#include "settings/settings_state.h"
#include "ui/common/accessibility.h"
#include "ui/common/desktop.h"
#include "ui/common/error_report.h"
#include "ui/common/file_dialogs.h"
#include "ui/common/message_box.h"
#include "ui/common/name_prompt.h"

namespace tarnwick {

namespace {

// Each list item carries its full path and the index of its icon. The index is stored because a
// QIcon cannot be turned back into one, and the code tells a missing file by that index.
constexpr int kPathRole = Qt::UserRole;
constexpr int kIconRole = Qt::UserRole + 1;

// The href goes nowhere; it is there so that the label emits linkActivated. Escaping keeps a
// caption such as "A<B" from being read as markup: it becomes "A&lt;B".
QString linkText(const QString& text) {
    // The theme's link colour: a label paints links with its palette's Link role.
    return QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped());
}

// The arrow opens the menu where the style puts it; a click on the button
// itself opens it with its top-left corner 2 pixels below the button's
// bottom-left corner.
void makeMenuButton(QToolButton* button, QMenu* menu) {
    // In this popup mode the style opens the menu from the arrow alone, and a click on the rest
    // merely emits clicked, hence the connection below. It ends when either the button or the menu
    // is destroyed, so the captured pointers do not outlive their objects.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setMenu(menu);
    QObject::connect(button, &QToolButton::clicked, menu,
                     [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height() + 2))); });
}

}  // namespace

MessagePage::MessagePage(MessageState& message, CurrentGroup& group, SqliteDb& db, QWidget* parent)
    : WizardPage(QStringLiteral("tabMessage"), QStringLiteral("Ввод сообщения"),
                 QStringLiteral("Наберите текст сообщения, используя выражения ((B)), ((C)) и так далее."), parent),
      message_(message),
      group_(group),
      images_(std::make_unique<AttachmentImages>()) {
    // The status bar keeps the activity of a run that goes on.
    setClearsActivityPanel(false);
    buildLayout();

    TemplateDialogs dialogs;
    dialogs.promptName = [this](const QString& question, const QString& text) {
        return prompts_.promptName ? prompts_.promptName(question, text) : promptName(question, text, this);
    };
    dialogs.askYesNo = [](const QString& text, const QString& caption) {
        return showMessageBox(text, caption, kMbYesNo + kMbIconQuestion) == kIdYes;
    };
    dialogs.showError = [](const QString& text, const QString& caption) {
        showMessageBox(text, caption, kMbOk + kMbIconError);
    };
    dialogs.loaded = [this](bool found, bool hasAttachments) {
        if (found) showAttachmentPanel(hasAttachments);
        focusSubject();
    };
    templates_ = std::make_unique<SavedTemplates>(db, *this, std::move(dialogs));
    try {
        templates_->buildTemplateMenu();
    } catch (const std::exception& error) {
        // The message can still be written without the saved templates.
        reportUnexpectedError(error);
    }
    rebuildTemplatesMenu();

    // The saved message: mode, subject and attachments now, the body when the
    // window is first shown and the editor's document exists.
    mode_ = message_.isHtml ? EditorMode::Formatted : EditorMode::PlainText;
    applyModeLook();
    subject_->setText(message_.subject);
    for (const QString& path : message_.attachments) addAttachmentItem(path);
    showAttachmentPanel(attachments_->count() > 0);
}

// Defined here because the header only forward-declares AttachmentImages and AttachmentPanel, and
// unique_ptr needs the complete types to delete them.
MessagePage::~MessagePage() = default;

// Replaces the whole set. A member left empty makes the page fall back to its real dialog.
void MessagePage::setPrompts(Prompts prompts) { prompts_ = std::move(prompts); }

// The order matters: buildEditorAndFormatRow creates editArea_, which buildEditAreaWithModeBar
// then places, and buildAttachmentPanel sets splitter_ before it is added. The splitter alone has
// a stretch factor, so it takes the spare height.
void MessagePage::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(buildPageToolbar());
    layout->addLayout(buildSubjectRow());
    layout->addWidget(buildEditorAndFormatRow());
    buildAttachmentPanel(buildEditAreaWithModeBar());
    layout->addWidget(splitter_, 1);
}

// Templates, insert field, attach file.
QToolBar* MessagePage::buildPageToolbar() {
    auto* pageBar = new QToolBar(this);
    pageBar->setObjectName(QStringLiteral("tbrMessage"));
    pageBar->setAccessibleName(translate("Сообщение"));
    pageBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    templatesButton_ = new QToolButton(pageBar);
    templatesButton_->setObjectName(QStringLiteral("tbnTemplates"));
    templatesButton_->setText(QStringLiteral("Шаблоны"));
    templatesMenu_ = new QMenu(templatesButton_);
    templatesMenu_->setObjectName(QStringLiteral("pmTemplates"));
    makeMenuButton(templatesButton_, templatesMenu_);
    connect(templatesMenu_, &QMenu::aboutToShow, this, &MessagePage::rebuildTemplatesMenu);
    pageBar->addWidget(templatesButton_);
    pageBar->addSeparator();
    insertFieldButton_ = new QToolButton(pageBar);
    insertFieldButton_->setObjectName(QStringLiteral("tbnInsertField"));
    insertFieldButton_->setText(QStringLiteral("Вставить поле"));
    insertFieldMenu_ = new QMenu(insertFieldButton_);
    insertFieldMenu_->setObjectName(QStringLiteral("pmInsertField"));
    makeMenuButton(insertFieldButton_, insertFieldMenu_);
    connect(insertFieldMenu_, &QMenu::aboutToShow, this, [this] {
        insertMenuOpen_ = true;
        subjectFocusedAtMenu_ = subject_->hasFocus();
    });
    // The item's action runs after the menu has closed.
    connect(insertFieldMenu_, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, [this] { insertMenuOpen_ = false; }); });
    pageBar->addWidget(insertFieldButton_);
    auto* attach = new QToolButton(pageBar);
    attach->setObjectName(QStringLiteral("tbnAttachFile"));
    attach->setText(QStringLiteral("Прикрепить файл"));
    connect(attach, &QToolButton::clicked, this, &MessagePage::addAttachmentsClicked);
    // The arrow offers a file of its own per contact.
    auto* attachMenu = new QMenu(attach);
    attachMenu->setObjectName(QStringLiteral("pmAttachFile"));
    QAction* contactFile = attachMenu->addAction(translate(QStringLiteral("Файл контакта из столбца...")));
    contactFile->setObjectName(QStringLiteral("miAttachContactFile"));
    connect(contactFile, &QAction::triggered, this, &MessagePage::addContactFileClicked);
    attach->setMenu(attachMenu);
    attach->setPopupMode(QToolButton::MenuButtonPopup);
    pageBar->addWidget(attach);
    pageBar->addSeparator();
    auto* spamCheck = new QToolButton(pageBar);
    spamCheck->setObjectName(QStringLiteral("tbnSpamCheck"));
    spamCheck->setText(QStringLiteral("Проверить на спам"));
    connect(spamCheck, &QToolButton::clicked, this, &MessagePage::spamCheckRequested);
    pageBar->addWidget(spamCheck);
    makeToolBarTabReachable(pageBar);
    return pageBar;
}

QHBoxLayout* MessagePage::buildSubjectRow() {
    auto* subjectRow = new QHBoxLayout;
    auto* subjectLabel = new QLabel(QStringLiteral("Тема:"), this);
    subjectLabel->setObjectName(QStringLiteral("lblEmailSubject"));
    subject_ = new QLineEdit(this);
    subject_->setObjectName(QStringLiteral("edEmailSubject"));
    subjectLabel->setBuddy(subject_);
    subjectRow->addWidget(subjectLabel);
    subjectRow->addWidget(subject_, 1);
    return subjectRow;
}

// The editor and its source box, and the row above them: the format
// toolbar and the link that switches modes. Gives the row.
QWidget* MessagePage::buildEditorAndFormatRow() {
    // The editor is created before the toolbar that acts on it.
    editArea_ = new QStackedWidget(this);
    editArea_->setObjectName(QStringLiteral("pnlEmailEditArea"));
    editArea_->setFrameShape(QFrame::StyledPanel);
    sourcePanel_ = new SourceEditorPanel(editArea_);
    source_ = sourcePanel_->editor();
    source_->setAccessibleName(translate("Исходный текст сообщения"));
    editor_ = new HtmlView(QStringLiteral("ewbEmailText"), true, editArea_);
    editor_->setAccessibleName(translate("Текст сообщения"));
    editor_->setRemotePicturesAllowed(message_.remotePictures);
    remotePictures_ = new RemotePicturesBar(QStringLiteral("pnlEmailRemotePictures"), *editor_,
                                            [this] { allowRemotePictures(); }, this);
    // Shown in the editor's place until its document has loaded behind the window.
    loading_ = new QLabel(translate("Загрузка редактора..."), editArea_);
    loading_->setObjectName(QStringLiteral("lblEmailEditorLoading"));
    loading_->setAlignment(Qt::AlignCenter);
    loading_->setEnabled(false);
    editArea_->addWidget(sourcePanel_);
    editArea_->addWidget(editor_);
    editArea_->addWidget(loading_);
    connect(editor_, &HtmlView::blockedKey, this, &MessagePage::blockedEditorKey);
    connect(editor_, &HtmlView::ready, this, &MessagePage::editorReady);

    // The row keeps its height while the toolbar is hidden, so the editor does not jump.
    auto* formatPanel = new QWidget(this);
    formatPanel_ = formatPanel;
    auto* formatRow = new QHBoxLayout(formatPanel);
    formatRow->setContentsMargins(0, 0, 0, 0);
    toolbar_ = new HtmlEditorToolbar(*editor_, formatPanel);
    formatRow->addWidget(toolbar_);
    // The print key reaches the print command from every control of the
    // step, whichever mode shows; the editor itself ignores the key.
    QAction* print = toolbar_->printAction();
    print->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(print);
    // In source mode the source box holds the newer copy of the body.
    toolbar_->printing().setBeforePrinting([this] {
        if (mode_ == EditorMode::HtmlSource) messageHtml();
    });
    formatRow->addStretch(1);
    modeLink_ = new QLabel(formatPanel);
    modeLink_->setObjectName(QStringLiteral("lblEmailHTMLEditor"));
    modeLink_->setCursor(Qt::PointingHandCursor);
    modeLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    modeLink_->setFocusPolicy(Qt::TabFocus);
    modeLink_->installEventFilter(this);
    connect(modeLink_, &QLabel::linkActivated, this, [this] { modeLinkClicked(); });
    formatRow->addWidget(modeLink_);
    formatPanel->setFixedHeight(std::max(toolbar_->sizeHint().height(), modeLink_->sizeHint().height()));
    return formatPanel;
}

// The edit area with the mode buttons under it: the upper part of the
// splitter.
QWidget* MessagePage::buildEditAreaWithModeBar() {
    auto* top = new QWidget(this);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(2);
    topLayout->addWidget(remotePictures_);
    topLayout->addWidget(editArea_, 1);
    modeBar_ = new QWidget(top);
    modeBar_->setObjectName(QStringLiteral("pnlEmailHTMLEditorMode"));
    auto* modeLayout = new QHBoxLayout(modeBar_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    messageButton_ = new QToolButton(modeBar_);
    messageButton_->setObjectName(QStringLiteral("tbnEmailMessage"));
    messageButton_->setText(QStringLiteral("Сообщение"));
    messageButton_->setCheckable(true);
    sourceButton_ = new QToolButton(modeBar_);
    sourceButton_->setObjectName(QStringLiteral("tbnEmailSource"));
    sourceButton_->setText(QStringLiteral("Исходное сообщение"));
    sourceButton_->setCheckable(true);
    auto* group = new QButtonGroup(modeBar_);
    group->setExclusive(true);
    group->addButton(messageButton_);
    group->addButton(sourceButton_);
    connect(messageButton_, &QToolButton::clicked, this, &MessagePage::messageModeClicked);
    connect(sourceButton_, &QToolButton::clicked, this, &MessagePage::sourceModeClicked);
    modeLayout->addWidget(messageButton_);
    modeLayout->addWidget(sourceButton_);
    modeLayout->addStretch(1);
    topLayout->addWidget(modeBar_);
    return top;
}

// attachments_ and splitter_ are shortcuts to widgets that the panel object hands out, so nothing
// may touch the list before this has run. The event filter brings the list's keys and focus
// changes to eventFilter.
void MessagePage::buildAttachmentPanel(QWidget* above) {
    attachmentPanel_ = std::make_unique<AttachmentPanel>(
        this, above, AttachmentPanelNames{"pnlEmailFileList", "lblEmailFileList", "lvEmailFileList", "splEmailFileList"});
    attachments_ = attachmentPanel_->list();
    splitter_ = attachmentPanel_->splitter();
    attachments_->setContextMenuPolicy(Qt::CustomContextMenu);
    attachments_->installEventFilter(this);
    connect(attachments_, &QListWidget::customContextMenuRequested, this, &MessagePage::attachmentContextMenu);
    connect(attachments_, &QListWidget::itemDoubleClicked, this, [this] { openSelectedAttachment(); });
}

// --- modes ------------------------------------------------------------------

void MessagePage::setEditorMode(EditorMode mode) {
    // A switch changes the look but moves no text. Callers that need the body converted or the
    // source box filled do that themselves, as the three click handlers do.
    if (mode == mode_) return;
    mode_ = mode;
    // Outside source mode the editor's body changes on its own.
    if (mode_ != EditorMode::HtmlSource) sourceInBody_.reset();
    applyModeLook();
}

void MessagePage::applyModeLook() {
    const bool plain = mode_ == EditorMode::PlainText;
    const QString caption = translate(plain ? QStringLiteral("С оформлением") : QStringLiteral("Просто текст"));
    modeLink_->setText(linkText(caption));
    modeLink_->setAccessibleName(caption);
    toolbar_->setVisible(mode_ == EditorMode::Formatted);
    source_->setFocusPolicy(mode_ == EditorMode::HtmlSource ? Qt::StrongFocus : Qt::NoFocus);
    const bool ready = editor_->isReady();
    QWidget* shown = mode_ == EditorMode::HtmlSource ? static_cast<QWidget*>(sourcePanel_)
                     : ready                         ? static_cast<QWidget*>(editor_)
                                                     : loading_;
    editArea_->setCurrentWidget(shown);
    // Nothing acts on the body before the editor holds it: no switch, no command.
    formatPanel_->setEnabled(ready);
    modeBar_->setEnabled(ready);
    // Qt key codes of the letters.
    if (plain) {
        editor_->setBlockedControlKeys({Qt::Key_F, Qt::Key_K, Qt::Key_N, Qt::Key_P, Qt::Key_B, Qt::Key_I, Qt::Key_U});
    } else {
        editor_->setBlockedControlKeys({Qt::Key_F, Qt::Key_N, Qt::Key_P, Qt::Key_L, Qt::Key_E, Qt::Key_R});
    }
    messageButton_->setChecked(mode_ == EditorMode::Formatted);
    sourceButton_->setChecked(mode_ == EditorMode::HtmlSource);
    modeBar_->setVisible(!plain);
}

void MessagePage::editorReady() { applyModeLook(); }

bool MessagePage::remotePicturesAllowed() const { return message_.remotePictures; }

void MessagePage::allowRemotePictures() {
    message_.remotePictures = true;
    editor_->setRemotePicturesAllowed(true);
    remotePictures_->refresh();
}

// Source mode shares its key list with formatted mode, so the mode is tested again here. Keys
// other than the three below are blocked without any effect from this method.
void MessagePage::blockedEditorKey(int key) {
    if (mode_ != EditorMode::Formatted) return;
    if (key == Qt::Key_L) toolbar_->alignLeft();
    if (key == Qt::Key_E) toolbar_->alignCenter();
    if (key == Qt::Key_R) toolbar_->alignRight();
}

void MessagePage::modeLinkClicked() {
    if (mode_ != EditorMode::PlainText) {
        const QString text = messageText();  // also writes the source box back
        const bool go = text.isEmpty() ||
                        showMessageBox(translate(QStringLiteral("Форматирование текста будет потеряно. Продолжить?")),
                                       translate(QStringLiteral("Подтверждение")),
                                       kMbYesNo + kMbIconQuestion) == kIdYes;
        if (go) {
            setEditorMode(EditorMode::PlainText);
            // The body has not changed since it was read.
            setEditorHtml(plainToHtml(text));
        }
    } else {
        setEditorMode(EditorMode::Formatted);
    }
    // The editor is back in editing mode: setEditorHtml restarted it where
    // the content was replaced; where it was not, it never left (restarting
    // costs the browser a style pass over the whole body).
    if (editor_->isVisible()) editor_->setFocus();
}

void MessagePage::messageModeClicked() {
    if (mode_ != EditorMode::Formatted) {
        const bool fromSource = mode_ == EditorMode::HtmlSource;
        const QString html = fromSource ? source_->toPlainText() : messageHtml();
        const bool bodyHoldsIt = fromSource && sourceInBody_ == html;
        setEditorMode(EditorMode::Formatted);
        // The body stays editable throughout: an untouched source leaves it as
        // it is (its caret and undo history with it), an edited one changes
        // only the nodes that differ, so a small edit in a long body is not
        // parsed and laid out whole (nor restyled by an editing restart).
        if (!bodyHoldsIt) editor_->updateBodyHtml(html);
    }
    messageButton_->setChecked(true);
    if (editor_->isVisible()) editor_->setFocus();
}

void MessagePage::sourceModeClicked() {
    if (mode_ != EditorMode::HtmlSource) {
        const QString html = messageHtml();
        // A box that already shows this HTML is not filled again.
        if (source_->toPlainText() != html) {
            source_->setPlainText(html);  // also empties the undo history
        } else {
            source_->clearUndoHistory();
        }
        source_->moveCaretToStart();
        setEditorMode(EditorMode::HtmlSource);
        sourceInBody_ = html;
    }
    sourceButton_->setChecked(true);
    if (!source_->hasFocus() && source_->isVisible()) source_->setFocus();
}

// --- message accessors --------------------------------------------------------

QString MessagePage::subject() const { return subject_->text(); }

void MessagePage::setSubject(const QString& subject) { subject_->setText(subject); }

void MessagePage::writeSourceBack() {
    if (mode_ != EditorMode::HtmlSource) return;
    const QString html = source_->toPlainText();
    // Putting a body in costs the browser a parse and a layout of all of it.
    if (sourceInBody_ == html) return;
    editor_->updateBodyHtml(html);
    sourceInBody_ = html;
}

// Not const, because reading may first write to the editor. In source mode the result is the
// editor's own rendering of the box's text, which need not match it character for character.
QString MessagePage::messageHtml() {
    writeSourceBack();
    return editor_->bodyHtml();
}

QString MessagePage::messageText() {
    writeSourceBack();
    return editor_->bodyText();
}

void MessagePage::setEditorHtml(const QString& html) {
    editor_->setBodyHtml(html);
    editor_->restartEditing();
    // The source box holds the newer copy in source mode; keep it in step so
    // that the next write-back does not put the old text back.
    if (mode_ == EditorMode::HtmlSource) syncSourceBox(html);
}

void MessagePage::syncSourceBox(const QString& html) {
    if (source_->toPlainText() != html) source_->setPlainText(html);
    sourceInBody_ = html;
}

void MessagePage::reloadEditor() {
    // Only source mode needs the body read back (its box is the newer copy).
    const std::optional<QString> html =
        mode_ == EditorMode::HtmlSource ? std::optional<QString>(messageHtml()) : std::nullopt;
    // The editor holds this very body: it is made editable anew (which also
    // settles the browser's focus for the keyboard), not put in again.
    editor_->restartEditing();
    if (html) syncSourceBox(*html);
    refreshAttachmentIcons();
}

// Asking for the focus when the box already has it selects the whole subject, ready to be
// overtyped.
void MessagePage::focusSubject() {
    if (subject_->hasFocus()) {
        subject_->selectAll();
    } else if (subject_->isVisible()) {
        subject_->setFocus();
    }
}

// --- page hooks ---------------------------------------------------------------

void MessagePage::firstShow() {
    setEditorHtml(message_.previewHtml);
}

void MessagePage::enter() {
    // The menu mirrors the group's columns, which may differ from those of the previous visit, so
    // it is built again at each entry.
    buildInsertFieldMenu();
    reloadEditor();
}

bool MessagePage::closing() {
    storeState();
    return true;
}

void MessagePage::storeState() {
    message_.subject = subject();
    message_.isHtml = isHtmlMessage();
    // isHtml is set first because it picks the form of the body: HTML when true, bare text
    // otherwise. Both accessors bring in unsaved edits from the source box.
    message_.body = message_.isHtml ? messageHtml() : messageText();
    message_.attachments = attachmentPaths();
}

void MessagePage::storeStateThen(std::function<void()> done) {
    message_.subject = subject();
    message_.isHtml = isHtmlMessage();
    message_.attachments = attachmentPaths();
    // The source box is the newer copy in source mode: put back first, the
    // body is read after it.
    writeSourceBack();
    // The view answers only while it lives, and it is this page's child.
    editor_->readBody(message_.isHtml ? HtmlView::BodyPart::Html : HtmlView::BodyPart::Text,
                      [this, done = std::move(done)](const QString& body) {
                          message_.body = body;
                          done();
                      });
}

// --- insert field ---------------------------------------------------------------

void MessagePage::buildInsertFieldMenu() {
    insertFieldMenu_->clear();
    QStringList fields, titles;
    for (const ColumnEntry& column : group_.columns()) {
        fields << column.fieldName;
        titles << column.title;
    }
    const QList<InsertFieldItem> items = buildInsertFieldItems(fields, titles);
    for (const InsertFieldItem& item : items) {
        QAction* action = insertFieldMenu_->addAction(QString(item.caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(item.tag);
        action->setObjectName(QStringLiteral("miField%1").arg(item.tag));
        const int tag = item.tag;
        connect(action, &QAction::triggered, this, [this, tag] { insertField(tag); });
    }
    if (items.isEmpty()) return;
    insertFieldMenu_->addSeparator();
    // The same columns once more; the item asks for the text a blank value gives.
    insertDefaultMenu_ = insertFieldMenu_->addMenu(translate(QStringLiteral("Вставить поле со значением по умолчанию…")));
    insertDefaultMenu_->setObjectName(QStringLiteral("pmInsertFieldWithDefault"));
    insertDefaultMenu_->menuAction()->setObjectName(QStringLiteral("miInsertFieldWithDefault"));
    for (const InsertFieldItem& item : items) {
        QAction* action = insertDefaultMenu_->addAction(QString(item.caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(item.tag);
        action->setObjectName(QStringLiteral("miFieldWithDefault%1").arg(item.tag));
        const int tag = item.tag;
        connect(action, &QAction::triggered, this, [this, tag] { insertFieldWithDefault(tag); });
    }
}

void MessagePage::insertField(int position) {
    insertMarker(position, std::nullopt, insertMenuOpen_ ? subjectFocusedAtMenu_ : subject_->hasFocus());
}

void MessagePage::insertFieldWithDefault(int position) {
    // Where the marker goes is decided before the question takes the focus.
    const bool subjectFocused = insertMenuOpen_ ? subjectFocusedAtMenu_ : subject_->hasFocus();
    const ColumnList& columns = group_.columns();
    const QString title = position >= 0 && position < static_cast<int>(columns.size())
                              ? columns[static_cast<size_t>(position)].title
                              : markerText(position);
    const QString question = translate(QStringLiteral("Текст вместо пустого значения поля «%1»:")).arg(title);
    const std::optional<QString> given =
        prompts_.promptName ? prompts_.promptName(question, QString()) : promptName(question, QString(), this);
    if (!given) return;
    if (!isValidMarkerDefault(*given)) {
        showMessageBox(
            translate(QStringLiteral("Текст по умолчанию не может содержать «((», «))» и переводы строк и должен быть не длиннее 256 знаков.")),
                       translate(QStringLiteral("Ошибка")), kMbOk + kMbIconError);
        return;
    }
    insertMarker(position, given, subjectFocused);
}

void MessagePage::insertMarker(int position, const std::optional<QString>& defaultText, bool subjectFocused) {
    const bool source = mode_ == EditorMode::HtmlSource;
    bool selectionIsObject = false;
    if (!subjectFocused && !source) {
        selectionIsObject = editor_->evaluate(QStringLiteral(
            "(function(){var s=getSelection();if(!s.rangeCount||s.isCollapsed)return false;"
            "var r=s.getRangeAt(0);if(r.startContainer!==r.endContainer||r.endOffset-r.startOffset!==1)return false;"
            "var n=r.startContainer.childNodes[r.startOffset];"
            "return !!n&&n.nodeType===1&&/^(IMG|TABLE|HR|INPUT|OBJECT|IFRAME)$/.test(n.tagName);})()")).toBool();
    }
    const InsertTarget target = chooseInsertTarget(subjectFocused, source, selectionIsObject);
    // In the source box and the editor the default is part of the HTML.
    const QString marker = defaultText ? markerText(position, *defaultText, target != InsertTarget::SubjectBox)
                                       : markerText(position);
    switch (target) {
    case InsertTarget::SubjectBox: {
        const int start = subject_->hasSelectedText() ? subject_->selectionStart() : subject_->cursorPosition();
        const int length = subject_->hasSelectedText() ? subject_->selectedText().size() : 0;
        const TextBoxEdit edit = insertIntoTextBox(subject_->text(), start, length, marker);
        subject_->setText(edit.text);
        subject_->setCursorPosition(edit.caret);
        break;
    }
    case InsertTarget::SourceBox: {
        // Typed in at the caret, replacing the selection, so undo keeps working.
        source_->insertAtCaret(marker);
        break;
    }
    case InsertTarget::HtmlEditor:
        // Without a caret in the body the marker goes at its end.
        editor_->runScript(QStringLiteral(
            "(function(){var s=getSelection();"
            "if(!s.rangeCount||!document.body.contains(s.getRangeAt(0).commonAncestorContainer)){"
            "var r=document.createRange();r.selectNodeContents(document.body.lastElementChild||document.body);"
            "r.collapse(false);s.removeAllRanges();s.addRange(r);}"
            "document.execCommand('insertHTML',false,%1);})();")
                               .arg(HtmlView::jsString(marker)));
        break;
    case InsertTarget::Nothing:
        break;
    }
}

// --- templates ------------------------------------------------------------------

void MessagePage::rebuildTemplatesMenu() {
    templatesMenu_->clear();
    const QStringList names = templates_->menuNames();
    for (int i = 0; i < names.size(); ++i) {
        QAction* action = templatesMenu_->addAction(QString(names.at(i)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // A template is known by its position in menuNames(), so the menu must match that list
        // when an entry is chosen; rebuilding before each opening sees to it.
        connect(action, &QAction::triggered, this, [this, i] { templates_->chooseTemplate(i); });
    }
    QAction* separator = templatesMenu_->addSeparator();
    separator->setObjectName(QStringLiteral("miSep1Template"));
    separator->setVisible(templates_->separatorVisible());
    QAction* save = templatesMenu_->addAction(translate(QStringLiteral("Сохранить...")));
    save->setObjectName(QStringLiteral("miSaveTemplate"));
    connect(save, &QAction::triggered, this, [this] { templates_->saveTemplate(); });
    QAction* edit = templatesMenu_->addAction(translate(QStringLiteral("Редактировать список...")));
    edit->setObjectName(QStringLiteral("miEditTemplateList"));
    edit->setVisible(templates_->editListVisible());
    connect(edit, &QAction::triggered, this, &MessagePage::editTemplateList);
}

void MessagePage::editTemplateList() {
    // Both callbacks change the stored templates while the list editor is still open and pass back
    // whether the change was accepted. They capture this, which holds because the dialog blocks
    // until it is closed.
    auto rename = [this](int index, const QString& oldName, const QString& newName) {
        return templates_->renameTemplate(index, oldName, newName);
    };
    auto remove = [this](int index, const QString& name) { return templates_->deleteTemplate(index, name); };
    const QString label = SavedTemplates::editListLabel();
    if (prompts_.editList) {
        prompts_.editList(label, templates_->editListEntries(), rename, remove);
    } else {
        EditListDialog dialog(templates_->editListEntries(), rename, remove, label, this);
        dialog.exec();
    }
    rebuildTemplatesMenu();
}

// --- attachments ----------------------------------------------------------------

QListWidgetItem* MessagePage::itemAt(int index) const { return attachments_->item(index); }

// Sets index and picture together. Tests for a missing file read the index, so changing the icon
// alone would make the two disagree.
void MessagePage::setItemIcon(QListWidgetItem* item, int icon) {
    item->setData(kIconRole, icon);
    item->setIcon(images_->icon(icon));
}

// Gives -1 for an index outside the list, where itemAt returns null.
int MessagePage::attachmentIcon(int index) const {
    const QListWidgetItem* item = itemAt(index);
    return item ? item->data(kIconRole).toInt() : -1;
}

QStringList MessagePage::attachmentPaths() const {
    QStringList paths;
    for (int i = 0; i < attachments_->count(); ++i) paths << attachments_->item(i)->data(kPathRole).toString();
    return paths;
}

int MessagePage::addAttachmentItem(const QString& path) {
    if (const std::optional<ContactFileEntry> entry = contactFileEntry(path)) {
        for (int i = attachments_->count() - 1; i >= 0; --i)
            if (attachments_->item(i)->data(kPathRole).toString() == path) return i;
        auto* item = new QListWidgetItem(contactFileEntryCaption(*entry));
        item->setData(kPathRole, path);
        item->setToolTip(translate(QStringLiteral("Каждому контакту — файл, названный в столбце %1, из папки %2"))
                             .arg(markerText(entry->letter), entry->folder));
        setItemIcon(item, QFileInfo(entry->folder).isDir() ? AttachmentImages::kGenericIcon : AttachmentImages::kMissingIcon);
        attachments_->addItem(item);
        return attachments_->row(item);
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const bool exists = QFileInfo::exists(absolute);
    for (int i = attachments_->count() - 1; i >= 0; --i) {
        QListWidgetItem* item = attachments_->item(i);
        if (item->data(kPathRole).toString().compare(absolute, Qt::CaseInsensitive) != 0) continue;
        if (!exists) {
            setItemIcon(item, AttachmentImages::kMissingIcon);
        } else if (item->data(kIconRole).toInt() == AttachmentImages::kMissingIcon) {
            setItemIcon(item, images_->fetch(absolute));
        }
        return i;
    }
    auto* item = new QListWidgetItem(QFileInfo(absolute).fileName());
    item->setData(kPathRole, absolute);
    item->setToolTip(absolute);
    setItemIcon(item, exists ? images_->fetch(absolute) : AttachmentImages::kMissingIcon);
    attachments_->addItem(item);
    return attachments_->row(item);
}

// takeItem passes ownership to the caller, hence the delete. For an index outside the list it
// returns null, and deleting null does nothing.
void MessagePage::removeAttachment(int index) { delete attachments_->takeItem(index); }

bool MessagePage::openAttachment(int index) {
    const QListWidgetItem* item = itemAt(index);
    if (item == nullptr || item->data(kIconRole).toInt() == AttachmentImages::kMissingIcon) return false;
    // A contact's own file: its folder.
    if (const std::optional<ContactFileEntry> entry = contactFileEntry(item->data(kPathRole).toString()))
        return openWithDesktop(QUrl::fromLocalFile(entry->folder));
    return openWithDesktop(QUrl::fromLocalFile(item->data(kPathRole).toString()));
}

void MessagePage::refreshAttachmentIcons() {
    for (int i = attachments_->count() - 1; i >= 0; --i) {
        QListWidgetItem* item = attachments_->item(i);
        const QString path = item->data(kPathRole).toString();
        if (const std::optional<ContactFileEntry> entry = contactFileEntry(path)) {
            setItemIcon(item, QFileInfo(entry->folder).isDir() ? AttachmentImages::kGenericIcon : AttachmentImages::kMissingIcon);
            continue;
        }
        if (!QFileInfo::exists(path)) {
            setItemIcon(item, AttachmentImages::kMissingIcon);
        } else if (item->data(kIconRole).toInt() == AttachmentImages::kMissingIcon) {
            setItemIcon(item, images_->fetch(path));
        }
    }
}

void MessagePage::clearAttachments() {
    // The items go first, since they hold indexes into the fetched images dropped on the next
    // line. The panel stays shown or hidden as it was.
    attachments_->clear();
    images_->clearFetched();
}

void MessagePage::showAttachmentPanel(bool show) { attachmentPanel_->setShown(show); }

bool MessagePage::attachmentPanelShown() const { return attachmentPanel_->isShown(); }

void MessagePage::addAttachmentsClicked() {
    QStringList files;
    if (prompts_.chooseAttachments) {
        files = prompts_.chooseAttachments();
    } else {
        QFileDialog dialog(this, translate(QStringLiteral("Прикрепить файл")), lastFileFolder());
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setOption(QFileDialog::ReadOnly, false);
        dialog.setNameFilter(translate(QStringLiteral("Все файлы")) + QStringLiteral(" (*)"));
        if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
        if (!files.isEmpty()) rememberFileFolder(files.constFirst());
    }
    if (files.isEmpty()) return;
    attachments_->clearSelection();
    // Runs backwards so that the first chosen file is handled last and ends up as the current
    // item: A, B, C are taken as C, B, A.
    for (int i = static_cast<int>(files.size()) - 1; i >= 0; --i) {
        QListWidgetItem* item = itemAt(addAttachmentItem(files.at(i)));
        if (item == nullptr) continue;
        item->setSelected(true);
        // The form with a selection flag moves the current item without clearing, so the files
        // selected in earlier rounds stay selected.
        attachments_->setCurrentItem(item, QItemSelectionModel::Current);
    }
    showAttachmentPanel(attachments_->count() > 0);
    if (!attachments_->selectedItems().isEmpty() && !attachments_->hasFocus() && attachments_->isVisible())
        attachments_->setFocus();
}

void MessagePage::addContactFileClicked() {
    std::optional<QString> path;
    if (prompts_.chooseContactFile) {
        path = prompts_.chooseContactFile();
    } else {
        QStringList fields, titles;
        for (const ColumnEntry& column : group_.columns()) {
            fields << column.fieldName;
            titles << column.title;
        }
        path = chooseContactFileEntry(buildInsertFieldItems(fields, titles), lastFileFolder(), this);
    }
    if (!path) return;
    attachments_->clearSelection();
    if (QListWidgetItem* item = itemAt(addAttachmentItem(*path))) {
        item->setSelected(true);
        attachments_->setCurrentItem(item, QItemSelectionModel::Current);
    }
    showAttachmentPanel(true);
}

void MessagePage::removeSelectedAttachments() {
    const QList<QListWidgetItem*> selected = attachments_->selectedItems();
    if (selected.isEmpty()) return;
    // Deleting an item also takes it out of its list widget. The loop walks a separate list of
    // pointers, so the removals do not disturb it.
    for (QListWidgetItem* item : selected) delete item;
    showAttachmentPanel(attachments_->count() > 0);
}

void MessagePage::openSelectedAttachment() {
    const QList<QListWidgetItem*> selected = attachments_->selectedItems();
    // Nothing happens with none or several selected, the same rule that enables the Open entry in
    // the context menu.
    if (selected.size() != 1) return;
    openAttachment(attachments_->row(selected.first()));
}

void MessagePage::attachmentContextMenu(const QPoint& at) {
    QMenu menu(this);
    const QList<QListWidgetItem*> selected = attachments_->selectedItems();
    QAction* open = menu.addAction(translate(QStringLiteral("Открыть")));
    open->setEnabled(selected.size() == 1 &&
                     selected.first()->data(kIconRole).toInt() != AttachmentImages::kMissingIcon);
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    QAction* add = menu.addAction(translate(QStringLiteral("Добавить...")));
    QAction* addContactFile = menu.addAction(translate(QStringLiteral("Файл контакта из столбца...")));
    QAction* remove = menu.addAction(translate(QStringLiteral("Удалить")));
    remove->setEnabled(!selected.isEmpty());
    QAction* chosen = menu.exec(attachments_->viewport()->mapToGlobal(at));
    if (chosen == open) openSelectedAttachment();
    if (chosen == add) addAttachmentsClicked();
    if (chosen == addContactFile) addContactFileClicked();
    if (chosen == remove) removeSelectedAttachments();
}

bool MessagePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == modeLink_ && event->type() == QEvent::KeyPress) {
        // A label with one keyboard link keeps Tab for its links and never
        // lets it go: its parent moves the focus on along the chain.
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is let through, as it comes with Backtab; combinations with Ctrl or Alt stay with
        // the label.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // sendEvent delivers the event before it returns, so a local object is enough.
            // Returning true afterwards keeps the label from handling the original key as well.
            QKeyEvent forwarded(QEvent::KeyPress, key->key(), key->modifiers());
            QApplication::sendEvent(modeLink_->parentWidget(), &forwarded);
            return true;
        }
    }
    if (watched == attachments_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Enter, Insert and Delete on the numeric pad arrive with KeypadModifier, so it is
            // accepted like no modifier. Combinations such as Shift+Delete go on to the list.
            if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
                if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                    openSelectedAttachment();
                    return true;
                }
                if (key->key() == Qt::Key_Insert) {
                    addAttachmentsClicked();
                    return true;
                }
                if (key->key() == Qt::Key_Delete) {
                    removeSelectedAttachments();
                    return true;
                }
            }
        } else if (event->type() == QEvent::FocusIn) {
            // Gives the arrow keys a starting point when the list is entered with no current item.
            // NoUpdate leaves the selection alone, and the event still goes on to the base class.
            if (attachments_->currentItem() == nullptr && attachments_->count() > 0)
                attachments_->setCurrentItem(attachments_->item(0), QItemSelectionModel::NoUpdate);
        }
    }
    return WizardPage::eventFilter(watched, event);
}

}  // namespace tarnwick
