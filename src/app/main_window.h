// The application's one main window, a step-by-step wizard. A header names
// the current step, the step panel on the left switches pages, the status bar
// runs along the bottom. The window starts the application context while it
// is created, adds the pages that the wiring builds, and saves the settings
// and the column list when it closes. It decides nothing about the pages.
#pragma once

#include <QMainWindow>

#include <array>
#include <vector>

#include "app/app_context.h"
#include "ui/common/window_services.h"

class QLabel;
class QTabWidget;
class QTimer;
class QWidget;

// The program's built-in pictures (icon, header); more calls do nothing.
void initAppResources();

namespace tarnwick {

class StepItem;
class WizardPage;

class MainWindow : public QMainWindow, public StepNavigation, public StatusPanels {
    Q_OBJECT
public:
    // Page indices of pcMain (= the tags of the step items), in the order in
    // which the wiring adds the pages; the step panel's order is kSteps (steps.h).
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

    using Environment = AppEnvironment;

    explicit MainWindow(Environment environment = Environment(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // The creation sequence. False when the database could not be opened or
    // created: the window must then never be shown and the application ends.
    bool startUp();

    // Adds the next step page; its index is the number of pages before it.
    void addStep(WizardPage* page);
    WizardPage* page(int index) const;
    int pageCount() const { return static_cast<int>(pages_.size()); }

    AppContext& context() { return context_; }
    QString applicationTitle() const { return title_; }
    int currentStep() const;

    // StepNavigation: the runs lock the step panel while they work.
    void lockNavigation() override { navigationEnabled_ = false; }
    void unlockNavigation() override { navigationEnabled_ = true; }
    bool navigationEnabled() const override { return navigationEnabled_; }
    void showStep(int index) override;
    void showPage(const QWidget* page) override;
    void saveNow() override;
    void saveNowThen(std::function<void()> done) override;

    // StatusPanels: 0 contact count, 1 filter state, 2 activity of a run.
    void setStatusPanelText(int index, const QString& text) override;
    QString statusPanelText(int index) const override;

    // A click on a step item (label or icon) or its Alt+letter.
    void selectStep(QObject* sender);
    // "Справка" and F1: the manual's page of the current step, or `page`.
    void openHelp();
    void openManualPage(const QString& page);
    // The step label for a label or icon (same tag, last child first).
    StepItem* findStepLabel(QObject* control) const;

    // The manual's folder (the environment's, else the installed one, else
    // the one beside the executable); empty when there is none.
    QString manualFolder() const;

signals:
    // A step has become current and its page has run its enter handler.
    void stepEntered(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After a failed open: names the file and the reason, and on the
    // operator's word moves the file aside and opens an empty database.
    bool offerEmptyDatabase();
    void buildLayout();
    QWidget* buildHeader();
    QWidget* buildStepPanel();
    void centreOnScreen();
    void showFirstTime();
    bool agreeToClose();
    void selectStepLabel(StepItem* label);
    void pageChanged(int index);
    void enterPage(int index);
    void stepHovered(StepItem* item, bool entered);
    bool routeAltKey(QKeyEvent* event);
    bool routeStepKey(QKeyEvent* event);
    // Every few seconds: the current page's state, written when it changed.
    void autosave();
    void writeSettings();

    AppContext context_;
    std::vector<WizardPage*> pages_;
    QString title_;
    bool navigationEnabled_ = false;
    bool created_ = false;
    bool shownOnce_ = false;
    bool suppressPageHandlers_ = false;
    int previousPage_ = -1;

    QWidget* panel1 = nullptr;
    QWidget* panel2 = nullptr;
    QLabel* lblStepName = nullptr;
    QLabel* lblStepDescription = nullptr;
    QLabel* imgStep = nullptr;
    QTabWidget* pcMain = nullptr;
    std::array<QLabel*, 3> statusPanels_{};
    QTimer* autosaveTimer_ = nullptr;
    QString lastSaveError_;  // told once, not every few seconds
};

}  // namespace tarnwick
