// TfrmMain: the application's one main window, a step-by-step wizard. A
// header names the current step, the step panel on the left switches pages,
// the status bar runs along the bottom. The window reads the settings and
// opens the database while it is created, and writes the settings and the
// column list when it closes. Page contents plug into the hooks below.
#pragma once

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>

#include "contacts/column_list.h"
#include "contacts/encryption.h"
#include "mailing/credential_store.h"
#include "mailing/message_state.h"
#include "mailing/qt_main_thread.h"
#include "transport/smtp_pool.h"
#include "verify/mail_checker.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTabWidget;
class QWidget;

namespace tarnwick {

class ContactDatabase;
class TStepItem;

// What start-up talks to outside the window; tests replace the parts.
struct MainWindowEnvironment {
    ICredentialStore* credentials = nullptr;  // null: desktop store, memory fallback
    DatabasePasswordUi passwordUi;            // empty parts: the password prompt window
    QString catalogueDir;                     // empty: "Languages" beside the executable
    QString language = QStringLiteral("en");
};

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // Page indices of pcMain (= the tags of the step items).
    enum Page {
        kPageContacts = 0,
        kPageMessage = 1,
        kPagePreview = 2,
        kPageSettings = 3,
        kPageMailing = 4,
        kPageAbout = 5,
        kPageAutomation = 6,
        kPageCount = 7
    };
    static constexpr int kHelpTag = -1;

    using Environment = MainWindowEnvironment;

    // Where the page contents of later steps plug in. Every hook may stay
    // empty; the window then does its own part only.
    struct Hooks {
        std::array<std::function<void()>, kPageCount> pageShown;  // after header texts
        std::function<void()> contactsHidden;         // Contacts page left (grid layout)
        std::function<bool()> postPendingGridEdit;    // false: the row was refused
        std::function<void()> focusContactGrid;
        std::function<void(const QString& html)> setEditorHtml;  // first showing
        std::function<void()> refreshServerButtons;   // first showing
        std::function<void(SettingsState&)> collectSettings;  // before the settings are saved
        std::function<void()> destroying;              // release server records and pool
    };

    explicit TfrmMain(Environment environment = Environment(), QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The creation sequence. False when the database could not be opened or
    // created: the window must then never be shown and the application ends.
    bool FormCreate();

    Hooks& hooks() { return hooks_; }
    SettingsState& settings() { return settings_; }
    ContactDatabase* database() { return database_.get(); }
    ColumnList& columns() { return columns_; }
    // The sending pool and the address checker; the mailing and verification
    // runs attach their report handlers to them.
    TSMTPServer* SMTPServer() { return smtpServer_.get(); }
    TMailChecker* MailChecker() { return mailChecker_.get(); }
    QString currentTable() const { return currentTable_; }
    void setCurrentTable(const QString& table) { currentTable_ = table; }
    QWidget* page(int index) const;
    QString applicationTitle() const { return title_; }

    // Navigation lock of the runs (mailing, test message, verification).
    void LockNavigation() { navigationEnabled_ = false; }
    void UnlockNavigation() { navigationEnabled_ = true; }
    bool navigationEnabled() const { return navigationEnabled_; }
    int currentStep() const;

    // Step item clicks; the sender is a label or an icon of the step panel.
    void lblMenu0Click(QObject* sender);
    void lblMenu6Click(QObject* sender);
    // The step label for a label or icon (same tag, last child first).
    TStepItem* FindStepLabel(QObject* control) const;

    // Status bar: 0 contact count, 1 filter state, 2 activity of a run.
    void setStatusPanelText(int index, const QString& text);
    QString statusPanelText(int index) const;

    // The help file: beside the executable, its base name, ".chm".
    static QString HelpFilePath();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    QWidget* BuildHeader();
    QWidget* BuildStepPanel();
    QWidget* BuildPages();
    void BuildAboutPage(QWidget* page);
    void BuildMailingPage(QWidget* page);
    void RearrangeStepPanel();
    void CentreOnScreen();
    void FormShow();
    bool FormCloseQuery();
    void SelectStepLabel(TStepItem* label);
    void PageChanged(int index);
    void RunPageShowHandler(int index);
    void StepHovered(TStepItem* item, bool entered);
    bool RouteAltKey(QKeyEvent* event);
    ICredentialStore& credentials();

    Environment environment_;
    Hooks hooks_;
    std::unique_ptr<ICredentialStore> ownCredentials_;
    std::unique_ptr<ContactDatabase> database_;
    // Declared before the pool and the checker, so it outlives both.
    std::unique_ptr<TQtMainThread> mainThread_;
    std::unique_ptr<TSMTPServer> smtpServer_;
    std::unique_ptr<TMailChecker> mailChecker_;
    SettingsState settings_;
    ColumnList columns_;
    QString currentTable_;
    QString title_;
    bool navigationEnabled_ = false;
    bool created_ = false;
    bool shownOnce_ = false;
    bool suppressShowHandlers_ = false;
    int previousPage_ = -1;

    QWidget* Panel1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* lblStepName = nullptr;
    QLabel* lblStepDescription = nullptr;
    QLabel* imgStep = nullptr;
    QTabWidget* pcMain = nullptr;
    std::array<QLabel*, 3> statusPanels_{};
    QPlainTextEdit* memMessagesStatus = nullptr;
    QProgressBar* pbSendingMessages = nullptr;
    QLineEdit* edDbPath = nullptr;
    QLabel* lblAboutEdition = nullptr;
    QLabel* lblAboutRelease = nullptr;
};

}  // namespace tarnwick
