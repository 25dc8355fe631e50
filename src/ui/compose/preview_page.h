// The Preview step (tabMessagePreview): the message as the contact selected
// in the grid will receive it, and the buttons that page through the contacts.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui/common/wizard_page.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;
class QUrl;

namespace tarnwick {

class AttachmentImages;
class BackgroundMessageCheck;
struct MessageCheck;
class AttachmentPanel;
class ContactSelection;
class ContactViews;
class CurrentGroup;
class HtmlView;
class RemotePicturesBar;
class MessageEditor;
struct SettingsState;

class PreviewPage : public WizardPage {
    Q_OBJECT
public:
    // `selection` moves the grid's selection along (null: only the grid's view moves).
    PreviewPage(MessageEditor& editor, ContactViews& views, CurrentGroup& group, const SettingsState& settings,
                ContactSelection* selection, QWidget* parent = nullptr);
    ~PreviewPage() override;

    void enter() override;

    // Recomputes everything shown for the grid's current contact. The message
    // is read from the editor again unless `sameMessage` (paging through the
    // contacts, while the Message step cannot have changed it).
    void refreshPreview(bool sameMessage = false);
    // The preview body's content.
    void setPreviewHtml(const QString& html);
    QString previewHtml() const { return previewHtml_; }
    void showPreviewAttachmentPanel(bool show);

    void firstClicked();
    void priorClicked();
    void nextClicked();
    void lastClicked();
    void randomClicked();

    HtmlView& previewView() { return *view_; }
    // "((C)) пусто у 12 контактов — показать": what the message leaves out
    // for the contacts of the group (with the filter); hidden when nothing.
    QLabel* holesLine() const { return holes_; }
    // Shows the next of the contacts a finding of the line is about: the
    // index counts the empty markers first, then the missing files.
    void showNextOf(int finding);
    // Whether the check of the message under way has not ended yet.
    bool checking() const;
    // The random draw; tests give a sequence.
    void setRandomSource(std::function<int(int bound)> source) { random_ = std::move(source); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    qint64 gridContactId();
    // The grid's 1-based row number (0: none) and its row count.
    std::pair<qint64, qint64> gridPlace();
    // Moves the grid's view to the row (0-based) and the grid's selection with it.
    void moveGridTo(qint64 row);
    void linkClicked(const QUrl& url);
    // Starts the check of the message as it stands (a newer one replaces it).
    void startCheck();
    void showCheck();

    MessageEditor& editor_;
    ContactViews& views_;
    CurrentGroup& group_;
    const SettingsState& settings_;
    ContactSelection* selection_;
    std::unique_ptr<AttachmentImages> images_;
    std::function<int(int)> random_;
    QString previewHtml_;
    QString messageHtml_;  // the editor's body as last read
    QString shownHtml_;    // the body last put into the view

    QLineEdit* from_ = nullptr;
    QLineEdit* replyTo_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* subject_ = nullptr;
    HtmlView* view_ = nullptr;
    RemotePicturesBar* remotePictures_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::unique_ptr<AttachmentPanel> attachmentPanel_;
    QListWidget* attachments_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* prior_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* last_ = nullptr;
    QPushButton* randomButton_ = nullptr;
    QLabel* holes_ = nullptr;
    std::unique_ptr<BackgroundMessageCheck> check_;
    std::unique_ptr<MessageCheck> found_;
    std::vector<qint64> shownOf_;  // per finding: how many of its contacts were shown
};

}  // namespace tarnwick
