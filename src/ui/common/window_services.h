// What a page may ask of the main window, without knowing the window.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

// The step panel: a run locks it so the operator stays on its page.
class StepNavigation {
public:
    virtual ~StepNavigation() = default;
    virtual void lockNavigation() = 0;
    virtual void unlockNavigation() = 0;
    virtual bool navigationEnabled() const = 0;
    // Makes the page with this index current, as a click on its step would.
    virtual void showStep(int index) = 0;
    // The same for the step whose page is `page`; nothing for a page that is no step.
    virtual void showPage(const QWidget* page) = 0;
    // Writes what the operator composed and set (message, settings) to its
    // files now, so that a crash loses nothing; a window without files does nothing.
    virtual void saveNow() {}
    // The same, without waiting for a page's script: `done` runs once every
    // page has stored its state and the files are written.
    virtual void saveNowThen(std::function<void()> done) {
        saveNow();
        done();
    }
};

// The three panels of the status bar.
class StatusPanels {
public:
    enum Panel { ContactCount = 0, FilterState = 1, Activity = 2 };
    virtual ~StatusPanels() = default;
    virtual void setStatusPanelText(int panel, const QString& text) = 0;
    virtual QString statusPanelText(int panel) const = 0;
};

}  // namespace tarnwick
