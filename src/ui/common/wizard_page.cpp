/*
 * Stores the step name and description unchanged for the getters and gives the widget its object
 * name.
 */
#include "ui/common/wizard_page.h"

namespace tarnwick {

WizardPage::WizardPage(const QString& objectName, const QString& stepName, const QString& description,
                       QWidget* parent)
    : QWidget(parent), stepName_(stepName), description_(description) {
    setObjectName(objectName);
}

}  // namespace tarnwick
