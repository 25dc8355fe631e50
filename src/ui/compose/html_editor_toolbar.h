// The formatting toolbar over the message editor (EmailHTMLEditorToolbarFrame):
// every button runs one editing command of the editor's document on the
// current selection. It acts on whatever the editor's document holds at that
// moment, so new content needs no re-binding.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QSpinBox;
class QToolBar;

namespace tarnwick {

class DocumentPrinting;
class HtmlView;

class HtmlEditorToolbar : public QWidget {
    Q_OBJECT
public:
    // What the toolbar asks the operator; tests answer in place of the dialogs.
    struct Prompts {
        std::function<std::optional<QColor>(const QColor& initial)> chooseColor;
        std::function<std::optional<QString>()> askLinkAddress;
        std::function<std::optional<QString>()> choosePicture;  // a file path or an address
    };

    HtmlEditorToolbar(HtmlView& editor, QWidget* parent = nullptr);
    void setPrompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // Runs an editing command by name with an optional value.
    void execCommand(const QString& command, const QString& value = QString());

    void alignLeft();
    void alignCenter();
    void alignRight();

    // The commands of the list that have no button: print (Ctrl+P), print
    // preview and page set-up of the editor's document. The window decides
    // where the print key reaches them.
    QAction* printAction() const { return printAction_; }
    QAction* printPreviewAction() const { return printPreviewAction_; }
    QAction* pageSetupAction() const { return pageSetupAction_; }
    DocumentPrinting& printing() { return *printing_; }

private:
    QAction* addCommand(const char* actionName, const char* buttonName, const QString& hint,
                        const QString& symbol, std::function<void()> run);
    void fontSizeChanged(const QString& text);
    void chooseColor(const QString& command);
    void insertLink();
    void insertPicture();

    HtmlView& editor_;
    QToolBar* toolBar_;
    QSpinBox* fontSize_;
    Prompts prompts_;
    DocumentPrinting* printing_;
    QAction* printAction_;
    QAction* printPreviewAction_;
    QAction* pageSetupAction_;
};

}  // namespace tarnwick
