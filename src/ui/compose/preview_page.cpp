#include "ui/compose/preview_page.h"

#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "base/mail_header.h"
#include "compose/contact_files.h"
#include "compose/message_check.h"
#include "ui/compose/message_editor.h"
#include "compose/personalize.h"
#include "ui/compose/attachment_images.h"
#include "ui/compose/html_view.h"
#include "ui/compose/remote_pictures_bar.h"
#include "base/translation.h"
#include "contacts/contact_selection.h"
#include "contacts/contact_views.h"
#include "contacts/current_group.h"
#include "settings/settings_state.h"
#include "ui/common/desktop.h"

namespace tarnwick {

namespace {

// Replaces the body when no contact could be located, so the previous contact's text does not stay
// on view.
const QString kEmptyBody = QStringLiteral("<DIV></DIV>");

QLineEdit* headerField(const char* name, const QString& label, QFormLayout* form, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    auto* caption = new QLabel(label, parent);
    caption->setBuddy(edit);
    form->addRow(caption, edit);
    return edit;
}

}  // namespace

// The editor, views, group and settings are kept by reference and must outlive the page. The
// default random source returns 0 to bound - 1, which matches the 0-based rows that randomClicked
// draws.
PreviewPage::PreviewPage(MessageEditor& editor, ContactViews& views, CurrentGroup& group,
                         const SettingsState& settings, ContactSelection* selection, QWidget* parent)
    : WizardPage(QStringLiteral("tabMessagePreview"), QStringLiteral("Предварительный просмотр текста сообщений"),
                 QStringLiteral("Показывается текст для записи, выбранной на вкладке Контакты."), parent),
      editor_(editor),
      views_(views),
      group_(group),
      settings_(settings),
      selection_(selection),
      images_(std::make_unique<AttachmentImages>()),
      random_([](int bound) { return static_cast<int>(QRandomGenerator::global()->bounded(bound)); }) {
    buildLayout();
    // Needs the attachment panel that buildLayout creates, so the two calls cannot be swapped.
    showPreviewAttachmentPanel(false);
}

PreviewPage::~PreviewPage() = default;  // the check waits for its thread

void PreviewPage::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnlEmailPreviewHeader"));
    header->setFixedHeight(128);
    auto* form = new QFormLayout(header);
    from_ = headerField("edEmailPreviewEmail", QStringLiteral("От кого:"), form, header);
    replyTo_ = headerField("edEmailPreviewReplyTo", QStringLiteral("Ответ на адрес:"), form, header);
    to_ = headerField("edEmailPreviewAddress", QStringLiteral("Кому:"), form, header);
    subject_ = headerField("edEmailPreviewSubject", QStringLiteral("Тема:"), form, header);
    layout->addWidget(header);

    // What the message leaves out, counted in the background.
    holes_ = new QLabel(this);
    holes_->setObjectName(QStringLiteral("lblEmailPreviewHoles"));
    holes_->setAccessibleName(translate("Пустые поля и недостающие файлы"));
    holes_->setWordWrap(true);
    holes_->setTextFormat(Qt::RichText);
    holes_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    holes_->setFocusPolicy(Qt::StrongFocus);
    holes_->hide();
    connect(holes_, &QLabel::linkActivated, this, [this](const QString& link) {
        bool ok = false;
        const int finding = link.section(QLatin1Char(':'), 1).toInt(&ok);
        if (ok) showNextOf(finding);
    });
    layout->addWidget(holes_);

    auto* body = new QStackedWidget(this);
    body->setFrameShape(QFrame::StyledPanel);
    auto* text = new QPlainTextEdit(body);
    text->setObjectName(QStringLiteral("memEmailPreviewText"));
    text->setReadOnly(true);
    text->setAccessibleName(translate("Предпросмотр сообщения"));
    view_ = new HtmlView(QStringLiteral("ewbEmailPreviewText"), false, body);
    view_->setAccessibleName(translate("Предпросмотр сообщения"));
    // The preview ignores the editing and browser keys.
    view_->setBlockedControlKeys({Qt::Key_F, Qt::Key_K, Qt::Key_N, Qt::Key_P, Qt::Key_B, Qt::Key_I, Qt::Key_U});
    view_->setLinkHandler([this](const QUrl& url) { linkClicked(url); });
    body->addWidget(text);
    body->addWidget(view_);
    body->setCurrentWidget(view_);
    // The choice belongs to the message: the editor keeps it.
    remotePictures_ = new RemotePicturesBar(QStringLiteral("pnlEmailPreviewRemotePictures"), *view_, [this] {
        editor_.allowRemotePictures();
        view_->setRemotePicturesAllowed(true);
    }, this);
    layout->addWidget(remotePictures_);

    attachmentPanel_ = std::make_unique<AttachmentPanel>(
        this, body, AttachmentPanelNames{"pnlEmailPreviewFileList", {}, "lvEmailPreviewFileList", "splEmailPreviewFileList"});
    attachments_ = attachmentPanel_->list();
    splitter_ = attachmentPanel_->splitter();
    attachments_->setContextMenuPolicy(Qt::NoContextMenu);
    attachments_->installEventFilter(this);
    layout->addWidget(splitter_, 1);

    auto* navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("pnlEmailPreviewNavigation"));
    navigation->setFixedHeight(34);
    auto* navLayout = new QHBoxLayout(navigation);
    navLayout->setContentsMargins(0, 0, 0, 0);
    navLayout->addStretch(1);
    auto button = [&](const char* name, const QString& text, void (PreviewPage::*handler)()) {
        auto* b = new QPushButton(text, navigation);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedWidth(100);
        connect(b, &QPushButton::clicked, this, handler);
        navLayout->addWidget(b);
        return b;
    };
    first_ = button("btnEmailPreviewFirst", QStringLiteral("<< Первый"), &PreviewPage::firstClicked);
    prior_ = button("btnEmailPreviewPrior", QStringLiteral("< Предыдущий"), &PreviewPage::priorClicked);
    next_ = button("btnEmailPreviewNext", QStringLiteral("Следующий >"), &PreviewPage::nextClicked);
    last_ = button("btnEmailPreviewLast", QStringLiteral("Последний >>"), &PreviewPage::lastClicked);
    randomButton_ = button("btnEmailPreviewRandom", QStringLiteral("Случайный"), &PreviewPage::randomClicked);
    layout->addWidget(navigation);
}

void PreviewPage::enter() {
    refreshPreview();
    startCheck();
}

bool PreviewPage::checking() const { return check_ && check_->running(); }

void PreviewPage::startCheck() {
    ContactCursor& working = views_.working();
    MessageCheckInput input;
    if (working.isOpen()) {
        input.table = working.tableName();
        input.filter = working.filter();
        input.tableFields = working.columns();
    }
    input.columns = group_.columns();
    input.subject = editor_.subject();
    input.body = messageHtml_.isNull() ? editor_.messageHtml() : messageHtml_;
    input.attachments = editor_.attachmentPaths();
    found_.reset();
    shownOf_.clear();
    if (!working.isOpen() || !messageNeedsCheck(input)) {
        if (check_) check_->cancel();
        holes_->hide();
        return;
    }
    if (!check_) {
        check_ = std::make_unique<BackgroundMessageCheck>();
        connect(check_.get(), &BackgroundMessageCheck::progressed, this, [this](qint64 done, qint64 total) {
            holes_->setText(translate("Проверка полей сообщения: %1 из %2 контактов").arg(done).arg(total).toHtmlEscaped());
            holes_->show();
        });
        connect(check_.get(), &BackgroundMessageCheck::finished, this, [this](const MessageCheck& check) {
            found_ = std::make_unique<MessageCheck>(check);
            shownOf_.assign(check.empty.size() + check.missing.size(), 0);
            showCheck();
        });
        connect(check_.get(), &BackgroundMessageCheck::failed, this, [this](const QString& error) {
            holes_->setText(error.toHtmlEscaped());
            holes_->show();
        });
    }
    holes_->setText(translate("Проверка полей сообщения...").toHtmlEscaped());
    holes_->show();
    check_->start(views_.db(), input);
}

void PreviewPage::showCheck() {
    if (!found_ || !found_->any()) {
        holes_->hide();
        return;
    }
    QStringList lines;
    int finding = 0;
    auto line = [&](const QString& text, std::size_t count) {
        QString shown = translate("показать");
        const qint64 seen = shownOf_.at(static_cast<size_t>(finding));
        if (seen > 0) shown += QStringLiteral(" (%1 / %2)").arg(seen).arg(count);
        lines << text.toHtmlEscaped() + QStringLiteral(" \u2014 <a href=\"finding:%1\">").arg(finding) +
                     shown.toHtmlEscaped() + QStringLiteral("</a>");
        ++finding;
    };
    for (const EmptyMarker& marker : found_->empty) line(emptyMarkerText(marker), marker.ids.size());
    for (const MissingContactFiles& files : found_->missing) line(missingFilesText(files), files.ids.size());
    holes_->setText(lines.join(QStringLiteral("<br>")));
    holes_->show();
}

void PreviewPage::showNextOf(int finding) {
    if (!found_ || finding < 0 || finding >= static_cast<int>(shownOf_.size())) return;
    const int markers = static_cast<int>(found_->empty.size());
    const std::vector<qint64>& ids = finding < markers ? found_->empty[static_cast<size_t>(finding)].ids
                                                       : found_->missing[static_cast<size_t>(finding - markers)].ids;
    if (ids.empty()) return;
    qint64& seen = shownOf_[static_cast<size_t>(finding)];
    // Round and round through exactly these contacts.
    const qint64 id = ids[static_cast<size_t>(seen % static_cast<qint64>(ids.size()))];
    seen = seen % static_cast<qint64>(ids.size()) + 1;
    ContactCursor& grid = views_.grid();
    if (selection_ != nullptr) selection_->selectContact(id);
    else if (grid.isOpen()) grid.locateId(id);
    refreshPreview(true);
    showCheck();
}

// Returns the id of the contact to preview and, as a side effect, brings the grid cursor onto the
// selected contact. With a selection, its id is returned even if the grid is closed or cannot
// locate it.
qint64 PreviewPage::gridContactId() {
    if (selection_ != nullptr) {
        // The grid's view follows the operator's selection.
        const qint64 id = selection_->currentContactId();
        ContactCursor& grid = views_.grid();
        if (id > 0 && grid.isOpen() && grid.currentId() != id) grid.locateId(id);
        return id;
    }
    // Without a selection the grid cursor itself decides; -1 fails the `id > 0` test in
    // refreshPreview and leads to the empty preview.
    return views_.grid().isOpen() ? views_.grid().currentId() : -1;
}

void PreviewPage::refreshPreview(bool sameMessage) {
    ContactCursor& working = views_.working();
    const UserInformation& user = settings_.user;
    bool found = false;
    if (working.isOpen()) {
        const qint64 id = gridContactId();
        found = id > 0 && working.locateId(id);
    }
    if (found) {
        to_->setText(formatAddress(working.value(QStringLiteral("Email")).toString(),
                                   working.value(QStringLiteral("Field0")).toString()));
        const CursorContactValues row(working);
        subject_->setText(personalize(editor_.subject(), group_.columns(), row));
        from_->setText(formatAddress(user.email, user.name));
        replyTo_->setText(formatAddress(user.replyTo, user.name));
        if (!sameMessage || messageHtml_.isNull()) messageHtml_ = editor_.messageHtml();
        previewHtml_ = personalize(messageHtml_, group_.columns(), row, ValueForm::Html);
    } else {
        to_->clear();
        subject_->clear();
        from_->setText(user.email.trimmed());
        replyTo_->setText(user.replyTo.trimmed());
        previewHtml_ = kEmptyBody;
    }
    setPreviewHtml(previewHtml_);

    editor_.refreshAttachmentIcons();
    attachments_->setUpdatesEnabled(false);
    attachments_->clear();
    images_->clearFetched();
    for (const QString& entry : editor_.attachmentPaths()) {
        // A contact's own file: the previewed contact's, or why it has none.
        QString path = entry;
        QString hint = entry;
        QString caption = QFileInfo(entry).fileName();
        if (const std::optional<ContactFileEntry> own = contactFileEntry(entry)) {
            const ContactFile file = found ? resolveContactFile(*own, group_.columns(), CursorContactValues(working))
                                           : ContactFile{QString(), contactFileEntryCaption(*own)};
            path = file.path;
            hint = file.found() ? file.path : file.error;
            caption = file.found() ? QFileInfo(file.path).fileName() : contactFileEntryCaption(*own);
        }
        auto* item = new QListWidgetItem(caption);
        item->setData(Qt::UserRole, path);
        item->setToolTip(hint);
        const int icon = !path.isEmpty() && QFileInfo::exists(path) ? images_->fetch(path) : AttachmentImages::kMissingIcon;
        item->setData(Qt::UserRole + 1, icon);
        item->setIcon(images_->icon(icon));
        attachments_->addItem(item);
    }
    attachments_->setUpdatesEnabled(true);
    showPreviewAttachmentPanel(attachments_->count() > 0);

    const qint64 r = working.isOpen() ? working.position() + 1 : 0;
    const qint64 n = working.isOpen() ? working.count() : 0;
    first_->setEnabled(r > 1);
    prior_->setEnabled(r > 1);
    last_->setEnabled(r > 0 && r < n);
    next_->setEnabled(r > 0 && r < n);
    randomButton_->setEnabled(n > 1);
}

void PreviewPage::setPreviewHtml(const QString& html) {
    // Allowed in the editor (or for the saved message): the preview follows.
    view_->setRemotePicturesAllowed(editor_.remotePicturesAllowed());
    remotePictures_->refresh();
    // A contact whose message reads the same leaves the document as it is.
    if (!shownHtml_.isNull() && html == shownHtml_) return;
    shownHtml_ = html;
    view_->setBodyHtml(html);
    remotePictures_->refresh();
}

void PreviewPage::showPreviewAttachmentPanel(bool show) { attachmentPanel_->setShown(show); }

void PreviewPage::moveGridTo(qint64 row) {
    ContactCursor& grid = views_.grid();
    if (!grid.moveTo(row)) return;
    // Has to happen before the refresh: gridContactId prefers the selection and would otherwise
    // pull the grid back to the old contact.
    if (selection_ != nullptr) selection_->selectContact(grid.currentId());
    refreshPreview(true);
}

std::pair<qint64, qint64> PreviewPage::gridPlace() {
    // Called for its side effect, so that the position read next belongs to the selected contact.
    gridContactId();
    ContactCursor& grid = views_.grid();
    const qint64 g = grid.isOpen() && grid.position() >= 0 ? grid.position() + 1 : 0;
    const qint64 m = grid.isOpen() ? grid.count() : 0;
    return {g, m};
}

void PreviewPage::firstClicked() {
    if (gridPlace().first != 1) moveGridTo(0);
}

void PreviewPage::priorClicked() {
    const qint64 g = gridPlace().first;
    // g counts from 1 and the target from 0, so the row before is g - 2: from the third row, index
    // 1.
    if (g != 1) moveGridTo(g - 2);
}

void PreviewPage::nextClicked() {
    const auto [g, m] = gridPlace();
    // The 1-based number of this row is also the 0-based index of the next one: from the third
    // row, index 3 is the fourth.
    if (g > 0 && g != m) moveGridTo(g);
}

void PreviewPage::lastClicked() {
    const auto [g, m] = gridPlace();
    if (g > 0 && g != m) moveGridTo(m - 1);
}

void PreviewPage::randomClicked() {
    const auto [g, m] = gridPlace();
    if (m < 2) return;
    if (m == 2) {
        // From row 1 this gives index 1, from row 2 index 0.
        moveGridTo(3 - g - 1);  // the other of the two rows
        return;
    }
    qint64 k = 0;
    // Draws again while the result is the current row. With g = 2, a draw of 1 is rejected and a
    // draw of 3 opens the fourth row. A source set through setRandomSource must at some point
    // return another row, or the loop does not end.
    do {
        k = random_(static_cast<int>(m));
    } while (k + 1 == g);
    moveGridTo(k);
}

// NoUpdate gives the first item the focus without selecting it. The event is not consumed here but
// passed on to the base class.
bool PreviewPage::eventFilter(QObject* watched, QEvent* event) {
    // Entering the list with no focused item marks the first one focused.
    if (watched == attachments_ && event->type() == QEvent::FocusIn && attachments_->currentItem() == nullptr &&
        attachments_->count() > 0)
        attachments_->setCurrentItem(attachments_->item(0), QItemSelectionModel::NoUpdate);
    return WizardPage::eventFilter(watched, event);
}

void PreviewPage::linkClicked(const QUrl& url) {
    // Only web and mail addresses go to the desktop; a file, a script or any
    // other scheme in a message is ignored. The preview stays as it was.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        openWithDesktop(url);
}

}  // namespace tarnwick
