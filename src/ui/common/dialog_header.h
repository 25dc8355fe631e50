// The header of a small dialog: a bold title over a wrapped explanation.
#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace tarnwick {

// Adds `lblTitle` (bold) and `lblText` (word-wrapped) to `layout`; the texts
// are translated here.
void addDialogHeader(QWidget* dialog, QVBoxLayout* layout, const QString& title, const QString& text);

}  // namespace tarnwick
