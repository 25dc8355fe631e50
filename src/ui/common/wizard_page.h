// The base of every step page of the main window. The window calls the hooks
// below; a page overrides those it needs and never reaches the window itself.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tarnwick {

class WizardPage : public QWidget {
    Q_OBJECT
public:
    // `objectName` names the page for tests; the step name and description are
    // untranslated texts that the window shows in its header.
    WizardPage(const QString& objectName, const QString& stepName, const QString& description,
               QWidget* parent = nullptr);

    QString stepName() const { return stepName_; }
    QString description() const { return description_; }

    // Once, before the window is shown the first time, after every page exists.
    virtual void firstShow() {}
    // The page has become the current step.
    virtual void enter() {}
    // The operator asks for another step; false keeps this one (the page has
    // already told the operator why).
    virtual bool leave() { return true; }
    // This step has been left for another one.
    virtual void left() {}
    // The window is about to close; false keeps it open. A page puts what it
    // keeps in the settings here: they are written after every page agreed.
    virtual bool closing() { return true; }
    // Puts what the page keeps in the settings, without asking anything: the
    // window writes them when a step is left and a few seconds after a change.
    virtual void storeState() {}
    // The same, then `done`; a page whose state comes from a script of its
    // own (the Message step's editor) calls `done` once it has come, and no
    // event loop waits for it meanwhile.
    virtual void storeStateThen(std::function<void()> done) {
        storeState();
        done();
    }
    // Whether entering the page clears the run-activity panel of the status
    // bar (the Message step keeps the text of a run that goes on).
    bool clearsActivityPanel() const { return clearsActivityPanel_; }
    void setClearsActivityPanel(bool clears) { clearsActivityPanel_ = clears; }

private:
    QString stepName_;
    QString description_;
    bool clearsActivityPanel_ = true;
};

}  // namespace tarnwick
