// The name prompt: a question, a text field with a proposal, "ОК" and
// "Отмена". Groups, saved filters and templates ask for names through it.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {

class NamePromptDialog : public QDialog {
    Q_OBJECT
public:
    // An empty question means "Название:".
    NamePromptDialog(const QString& question, const QString& text, QWidget* parent = nullptr);
    QString text() const;

    QLabel* lblAsk = nullptr;
    QLineEdit* edName = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void updateOk();
};

// Shows the prompt modally; the typed text (blanks kept) after "ОК", nothing
// after "Отмена".
std::optional<QString> promptName(const QString& question, const QString& text, QWidget* parent = nullptr);

}  // namespace tarnwick
