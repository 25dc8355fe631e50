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

void TranslateText(QString& text) {
    if (!text.isEmpty()) text = Translate(text);
}

void TranslateActions(QWidget* widget) {
    for (QAction* action : widget->actions()) {
        if (action->property(kTranslatedProperty).toBool()) continue;
        action->setProperty(kTranslatedProperty, true);
        QString text = action->text();
        TranslateText(text);
        action->setText(text);
        QString tip = action->toolTip();
        TranslateText(tip);
        action->setToolTip(tip);
    }
}

// Widgets whose contents are data, not interface texts: HTML views and
// anything marked by its owner.
bool Excluded(const QWidget* widget) {
    return widget->property(kNoTranslateProperty).toBool() || widget->inherits("QWebEngineView");
}

void TranslateWidget(QWidget* widget) {
    QString s = widget->windowTitle();
    TranslateText(s);
    widget->setWindowTitle(s);
    s = widget->toolTip();
    TranslateText(s);
    widget->setToolTip(s);
    s = widget->statusTip();
    TranslateText(s);
    widget->setStatusTip(s);

    if (auto* label = qobject_cast<QLabel*>(widget)) {
        s = label->text();
        TranslateText(s);
        label->setText(s);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        s = button->text();
        TranslateText(s);
        button->setText(s);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        s = group->title();
        TranslateText(s);
        group->setTitle(s);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        s = line->placeholderText();
        TranslateText(s);
        line->setPlaceholderText(s);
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
        s = menu->title();
        TranslateText(s);
        menu->setTitle(s);
    }
    TranslateActions(widget);
}

void TranslateTree(QWidget* widget) {
    if (Excluded(widget)) return;
    TranslateWidget(widget);
    for (QObject* child : widget->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) TranslateTree(w);
    }
}

}  // namespace

void SetupTranslation(const QString& catalogueDir, const QString& language) {
    QString dir = catalogueDir;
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
    if (text.isEmpty()) return text;
    const QByteArray id = text.toUtf8();
    const char* found = ::dgettext(kTextDomain, id.constData());
    if (found == id.constData()) return text;
    return QString::fromUtf8(found);
}

void TranslateForm(QWidget* window) {
    if (window == nullptr || window->property(kTranslatedProperty).toBool()) return;
    window->setProperty(kTranslatedProperty, true);
    TranslateTree(window);
}

}  // namespace tarnwick
