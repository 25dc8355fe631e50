// The wizard's steps, in the order the step panel shows them: the one place
// that says which page a step opens, its label and picture, its page of the
// manual and whether it is shown. The panel, its keys (Alt+letter from the
// label, Ctrl+1... and Ctrl+PgUp/PgDn over the shown steps with a page) and
// the manual all read this table.
#pragma once

#include <QStyle>

#include "app/main_window.h"

namespace tarnwick {

struct StepInfo {
    int page;                    // the page index (MainWindow::Page), kHelpTag for Help
    const char* label;           // with the "&" of its Alt accelerator
    const char* labelName;       // objectName of the label
    const char* iconName;        // objectName of the picture
    QStyle::StandardPixmap icon;
    const char* manualPage;      // the manual's page for the step
    bool hidden;                 // a step without behaviour yet: made, never shown
};

// Preview's page comes before Settings' (the page indices are the tags that
// stored layouts and accelerators use), but the operator fills in the
// settings before previewing, so the screen shows Settings first.
inline constexpr StepInfo kSteps[] = {
    {MainWindow::kPageContacts, "&Контакты", "lblMenu0", "imgMenu0", QStyle::SP_FileDialogDetailedView,
     "contacts.html", false},
    {MainWindow::kPageMessage, "&Сообщение", "lblMenu1", "imgMenu1", QStyle::SP_FileIcon, "message.html", false},
    {MainWindow::kPageSettings, "&Настройки", "lblMenu3", "imgMenu3", QStyle::SP_ComputerIcon, "settings.html",
     false},
    {MainWindow::kPagePreview, "&Предпросмотр", "lblMenu2", "imgMenu2", QStyle::SP_FileDialogContentsView,
     "preview.html", false},
    {MainWindow::kPageMailing, "&Рассылка", "lblMenu4", "imgMenu4", QStyle::SP_ArrowForward, "mailing.html", false},
    {MainWindow::kPageAutomation, "&Автоматизация", "lblMenu5", "imgMenu5", QStyle::SP_BrowserReload, "index.html",
     true},
    {MainWindow::kHelpTag, "Спра&вка", "lblMenu6", "imgMenu6", QStyle::SP_DialogHelpButton, "index.html", false},
    {MainWindow::kPageAbout, "&О программе", "lblMenu7", "imgMenu7", QStyle::SP_MessageBoxInformation, "about.html",
     false},
};

// The step that opens `page`; null for none.
inline const StepInfo* stepOfPage(int page) {
    for (const StepInfo& step : kSteps)
        if (step.page == page) return &step;
    return nullptr;
}

// Ctrl+digit and Ctrl+PgUp/PgDn walk the shown steps that open a page.
inline bool isNumberedStep(const StepInfo& step) { return !step.hidden && step.page != MainWindow::kHelpTag; }

}  // namespace tarnwick
