/*
 * Looks up interface texts in a gettext catalogue and swaps them into a built window.
 * SetupTranslation has to run first, because it chooses language, folder and domain; Translate
 * then maps one source text to its translation or returns it unchanged. TranslateForm walks a
 * window's widget tree and handles each window once, since the lookup key is the text currently on
 * the widget and a translated text would no longer match.
 */
#include "shell/translation.h"

#include <libintl.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

namespace {

constexpr const char* kTranslatedProperty = "tarnwickTranslated";
constexpr const char* kNoTranslateProperty = "tarnwickNoTranslate";

void TranslateActions(QWidget* widget) {
    for (QAction* action : widget->actions()) {
        // One action can be attached to several widgets, such as a menu and a toolbar; the mark
        // keeps it from being looked up again by its translated text.
        if (action->property(kTranslatedProperty).toBool()) continue;
        action->setProperty(kTranslatedProperty, true);
        action->setText(Translate(action->text()));
        action->setToolTip(Translate(action->toolTip()));
    }
}

// Widgets whose contents are data, not interface texts: HTML views and
// anything marked by its owner.
bool Excluded(const QWidget* widget) {
    // inherits() takes the class name as text, so this test needs no web engine header.
    return widget->property(kNoTranslateProperty).toBool() || widget->inherits("QWebEngineView");
}

// Translates the three common texts, then those of the first matching class in the chain. Text
// typed into a line edit and the items of an editable combo box stay as they are.
void TranslateWidget(QWidget* widget) {
    widget->setWindowTitle(Translate(widget->windowTitle()));
    widget->setToolTip(Translate(widget->toolTip()));
    widget->setStatusTip(Translate(widget->statusTip()));

    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(Translate(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(Translate(button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(Translate(group->title()));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setPlaceholderText(Translate(line->placeholderText()));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (!combo->isEditable()) {
            for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, Translate(combo->itemText(i)));
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setTabText(i, Translate(tabs->tabText(i)));
            tabs->setTabToolTip(i, Translate(tabs->tabToolTip(i)));
        }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; header != nullptr && i < header->columnCount(); ++i) {
            header->setText(i, Translate(header->text(i)));
        }
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
        menu->setTitle(Translate(menu->title()));
    }
    TranslateActions(widget);
}

void TranslateTree(QWidget* widget) {
    // Leaves out the whole subtree, not just this widget.
    if (Excluded(widget)) return;
    TranslateWidget(widget);
    for (QObject* child : widget->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) TranslateTree(w);
    }
}

}  // namespace

void SetupTranslation(const QString& catalogueDir, const QString& language) {
    QString dir = catalogueDir;
    // The default folder is found through the application object, which must exist by now.
    if (dir.isEmpty()) dir = QDir(QCoreApplication::applicationDirPath()).filePath("Languages");
    // gettext ignores the language list while messages run in the "C" locale;
    // the UTF-8 variant of it has no such exception and exists everywhere.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    ::setenv("LANGUAGE", language.toUtf8().constData(), 1);
    ::bindtextdomain(kTextDomain, QFile::encodeName(dir).constData());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
    ::textdomain(kTextDomain);  // also drops gettext's cache of earlier answers
}

QString Translate(const QString& text) {
    // gettext answers an empty id with the catalogue's header entry, which must not reach the
    // screen.
    if (text.isEmpty()) return text;
    const QByteArray id = text.toUtf8();
    const char* found = ::dgettext(kTextDomain, id.constData());
    // dgettext returns the very pointer it was given when it finds no translation, so comparing
    // addresses is enough.
    if (found == id.constData()) return text;
    return QString::fromUtf8(found);
}

void TranslateForm(QWidget* window) {
    if (window == nullptr || window->property(kTranslatedProperty).toBool()) return;
    window->setProperty(kTranslatedProperty, true);
    TranslateTree(window);
}

}  // namespace tarnwick
