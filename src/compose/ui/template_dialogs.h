// The name prompt (frmName) and the list editor (frmEditList) as the saved
// templates use them.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

// Modal prompt with a question and a default text; "ОК" is enabled only while
// the trimmed text is not empty. The typed text (blanks kept), or nothing.
std::optional<QString> PromptName(QWidget* parent, const QString& question, const QString& text);

// Modal list editor with a label, the entries and the rename and delete
// callbacks (position, name[, new name]) -> success.
void EditList(QWidget* parent, const QString& label, const QStringList& entries,
              const std::function<bool(int, const QString&, const QString&)>& rename,
              const std::function<bool(int, const QString&)>& remove);

}  // namespace tarnwick
