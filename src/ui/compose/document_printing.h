// Printing of an HTML view's document: print, print preview and page set-up.
// One printer serves the whole session, so the page set-up and the printer
// chosen last stay for the next print.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QPrinter;
class QWidget;

namespace tarnwick {

class HtmlView;

class DocumentPrinting : public QObject {
    Q_OBJECT
public:
    // `dialogParent` owns the dialogs.
    DocumentPrinting(HtmlView& view, QWidget* dialogParent);
    ~DocumentPrinting() override;

    // Runs before the document is printed or previewed, so that the document
    // holds the newest copy of the message.
    void setBeforePrinting(std::function<void()> prepare) { prepare_ = std::move(prepare); }

    void print();
    void printPreview();
    void pageSetup();

    // Whether a print started by print() is still going on.
    bool printing() const { return job_ == Job::Print; }
    // The session's printer (made on first use).
    QPrinter& printer();

signals:
    // A print started by print() has ended.
    void printFinished(bool ok);

private:
    enum class Job { None, Print, Preview };
    void renderPreview(QPrinter* printer);
    void jobDone(bool ok);

    HtmlView& view_;
    QWidget* dialogParent_;
    std::unique_ptr<QPrinter> printer_;
    std::function<void()> prepare_;
    Job job_ = Job::None;
    std::function<void(bool)> previewDone_;
};

}  // namespace tarnwick
