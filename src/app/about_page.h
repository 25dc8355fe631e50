// The About step: edition, release date, the maker's links and the data
// folder with a link that opens it.
#pragma once

#include "ui/common/wizard_page.h"

class QLabel;
class QLineEdit;

namespace tarnwick {

class AboutPage : public WizardPage {
    Q_OBJECT
public:
    explicit AboutPage(const QString& title, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edDbPath = nullptr;
    QLabel* lblAboutEdition = nullptr;
    QLabel* lblAboutRelease = nullptr;
};

}  // namespace tarnwick
