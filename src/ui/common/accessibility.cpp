#include "ui/common/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>

#include "base/translation.h"

namespace tarnwick {

void makeToolBarTabReachable(QToolBar* toolBar) {
    if (toolBar == nullptr) return;
    for (QToolButton* button : toolBar->findChildren<QToolButton*>()) {
        // The toolbar's own extension button stays out: it only shows what
        // does not fit, and those buttons are in the Tab order themselves.
        if (button->objectName() == QLatin1String("qt_toolbar_ext_button")) {
            button->setAccessibleName(translate("Другие кнопки"));
            continue;
        }
        button->setFocusPolicy(Qt::TabFocus);
    }
}

namespace {

class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return value();
        // accessibleName first, then the buddy label's text (without "&").
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(object()); }
    QString value() const { return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText(); }
};

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox") || object == nullptr || !object->isWidgetType()) return nullptr;
    return new NamedComboBox(static_cast<QComboBox*>(object));
}

}  // namespace

void installAccessibilityFixes() {
    static bool installed = false;
    if (installed || qApp == nullptr) return;
    installed = true;
    // Factories installed last are asked first, so this one comes before Qt's own.
    QAccessible::installFactory(comboBoxFactory);
}

}  // namespace tarnwick
