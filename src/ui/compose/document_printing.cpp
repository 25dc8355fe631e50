#include "ui/compose/document_printing.h"

#include <QEventLoop>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTimer>

#include "base/translation.h"
#include "ui/compose/html_view.h"
#include "ui/common/message_box.h"
#include "ui/common/print_dialogs.h"

namespace tarnwick {

namespace {

// The browser hands a printer pictures of its pages; 300 dots per inch keep
// text sharp on paper at a sixteenth of the pixels of the printer default.
constexpr int kPrintResolution = 300;
constexpr int kPreviewDeadlineMs = 60000;

}  // namespace

DocumentPrinting::DocumentPrinting(HtmlView& view, QWidget* dialogParent)
    : QObject(dialogParent), view_(view), dialogParent_(dialogParent) {
    connect(&view_, &QWebEngineView::printFinished, this, &DocumentPrinting::jobDone);
    connect(&view_, &QWebEngineView::pdfPrintingFinished, this, [this](const QString&, bool ok) { jobDone(ok); });
}

DocumentPrinting::~DocumentPrinting() = default;

QPrinter& DocumentPrinting::printer() {
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setResolution(kPrintResolution);
    }
    return *printer_;
}

void DocumentPrinting::print() {
    if (job_ != Job::None) return;
    // The key can come while the document still loads behind the window.
    if (!view_.waitReady()) return;
    if (prepare_) prepare_();
    QPrinter& target = printer();
    if (!askPrint(target, dialogParent_)) return;
    job_ = Job::Print;
    if (target.outputFormat() == QPrinter::PdfFormat && !target.outputFileName().isEmpty()) {
        // Into a file the browser writes the PDF itself, its text kept as text.
        view_.printToPdf(target.outputFileName(), target.pageLayout(), target.pageRanges());
    } else {
        view_.print(&target);
    }
}

void DocumentPrinting::jobDone(bool ok) {
    if (job_ == Job::Preview) {
        if (previewDone_) previewDone_(ok);
        return;
    }
    if (job_ != Job::Print) return;
    job_ = Job::None;
    if (!ok) {
        showMessageBox(translate(QStringLiteral("Не удалось напечатать сообщение.")),
                       translate(QStringLiteral("Ошибка")), kMbOk + kMbIconError);
    }
    emit printFinished(ok);
}

void DocumentPrinting::printPreview() {
    if (job_ != Job::None) return;
    if (!view_.waitReady()) return;
    if (prepare_) prepare_();
    QPrintPreviewDialog dialog(&printer(), dialogParent_);
    dialog.setWindowTitle(translate(QStringLiteral("Предварительный просмотр печати")));
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &DocumentPrinting::renderPreview);
    runPrintPreview(dialog);
}

// The preview dialog wants its pages painted before this returns; the
// browser prints asynchronously, so wait for it here.
void DocumentPrinting::renderPreview(QPrinter* target) {
    if (job_ != Job::None) return;
    job_ = Job::Preview;
    QEventLoop loop;
    bool done = false;
    previewDone_ = [&loop, &done](bool) {
        done = true;
        loop.quit();
    };
    QTimer::singleShot(kPreviewDeadlineMs, &loop, &QEventLoop::quit);
    view_.print(target);
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    previewDone_ = nullptr;
    job_ = Job::None;
}

void DocumentPrinting::pageSetup() {
    if (job_ != Job::None) return;
    askPageSetup(printer(), dialogParent_);
}

}  // namespace tarnwick
