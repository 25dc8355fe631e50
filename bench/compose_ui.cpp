// Start-up of the main window against a bare Qt program that shows one empty
// QWebEngineView, and, in the window, switching the editor's mode and moving
// the preview to the next contact with a 10 KB and a 100 KB body. One process
// per start-up measurement (the browser engine starts once per process);
// bench-compose-ui.sh alternates the two and takes medians.
//
//   bench_compose_ui bare     prints "startup_ms <n>": the view shown with its document loaded
//   bench_compose_ui startup  prints "startup_ms <n>" (the window's first paint) and
//                             "views_ready_ms <n>" (both HTML views loaded behind it)
//   bench_compose_ui app      the same, then the step timings
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "app/main_window.h"
#include "ui/compose/html_view.h"
#include "ui/compose/message_page.h"
#include "ui/compose/preview_page.h"
#include "ui/compose/source_editor.h"
#include "contacts/database.h"
#include "settings/credential_store.h"
#include "ui/common/message_box.h"

namespace {

QElapsedTimer gClock;

// A script whose answer comes back once the browser has the body parsed and
// laid out (reading a size forces the layout): the end of every timing, and
// the start too, so that no step pays for the one before.
const QString kLaidOut = QStringLiteral("document.body.offsetHeight");

void runUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int bare(int argc, char** argv) {
    QApplication app(argc, argv);
    QWebEngineView view;
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&] { loaded = true; });
    view.setHtml(QStringLiteral("<html><body></body></html>"));
    view.resize(819, 568);
    view.show();
    runUntil([&] { return loaded && view.isVisible(); });
    std::printf("startup_ms %.1f\n", gClock.nsecsElapsed() / 1e6);
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// About `kilobytes` KB of HTML: blocks of Cyrillic text with markers and markup.
QString bodyOf(int kilobytes) {
    QString html;
    int i = 0;
    while (html.toUtf8().size() < kilobytes * 1024) {
        html += QStringLiteral("<div>Уважаемый ((B)), строка %1: <b>важно</b> и <i>срочно</i>, "
                               "<a href=\"https://example.org/%1\">ссылка</a>.</div>")
                    .arg(++i);
    }
    return html;
}

// The first paint of the window: the operator sees it.
class FirstPaint : public QObject {
public:
    bool painted = false;
    double atMs = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            atMs = gClock.nsecsElapsed() / 1e6;
        }
        return false;
    }
};

// The four timings of one body size (medians of `rounds`), and the parts.
void stepTimings(tarnwick::MainWindow& window, int kilobytes, int rounds) {
    auto* message = static_cast<tarnwick::MessagePage*>(window.page(tarnwick::MainWindow::kPageMessage));
    auto* preview = static_cast<tarnwick::PreviewPage*>(window.page(tarnwick::MainWindow::kPagePreview));
    const QString body = bodyOf(kilobytes);
    window.showStep(tarnwick::MainWindow::kPageMessage);
    std::vector<double> toSource, toFormatted, toPlainAndBack, next, toSourceAgain, toFormattedEdited, sourcePaint;
    QElapsedTimer t;
    auto* source = window.findChild<tarnwick::HtmlSourceEditor*>(QStringLiteral("memEmailText"));
    for (int round = 0; round < rounds; ++round) {
        // A body that differs from the last round's: the source box is filled anew.
        message->setEditorHtml(body + QStringLiteral("<div>%1</div>").arg(round));
        message->editorView().evaluate(kLaidOut);  // the body is in and laid out
        t.start();
        message->sourceModeClicked();
        toSource.push_back(t.nsecsElapsed() / 1e6);
        // What the operator sees next: the box painted with the new text.
        t.start();
        source->viewport()->repaint();
        sourcePaint.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        message->messageModeClicked();
        message->editorView().evaluate(kLaidOut);
        toFormatted.push_back(t.nsecsElapsed() / 1e6);
        // To the source again with the body unchanged; then an edit there and back.
        message->editorView().evaluate(kLaidOut);
        t.start();
        message->sourceModeClicked();
        toSourceAgain.push_back(t.nsecsElapsed() / 1e6);
        source->append(QStringLiteral("<div>правка</div>"));
        t.start();
        message->messageModeClicked();
        message->editorView().evaluate(kLaidOut);
        toFormattedEdited.push_back(t.nsecsElapsed() / 1e6);
        message->editorView().evaluate(kLaidOut);
        t.start();
        message->modeLinkClicked();  // to plain text, answered Yes
        message->modeLinkClicked();  // and back
        message->editorView().evaluate(kLaidOut);
        toPlainAndBack.push_back(t.nsecsElapsed() / 1e6);
    }
    // Parts of a switch: reading the body back, filling the source box, putting a body in.
    std::vector<double> read, fill, put;
    for (int round = 0; round < rounds; ++round) {
        t.start();
        const QString html = message->messageHtml();
        read.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        source->setPlainText(html + QString::number(round));
        fill.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        message->setEditorHtml(html + QString::number(round));
        message->editorView().evaluate(kLaidOut);
        put.push_back(t.nsecsElapsed() / 1e6);
    }
    // A keystroke in the source box, painted: the long line is laid out again.
    std::vector<double> keystroke;
    message->setEditorHtml(body);
    message->sourceModeClicked();
    source->viewport()->repaint();
    for (int round = 0; round < rounds; ++round) {
        t.start();
        source->insertAtCaret(QStringLiteral("x"));
        source->viewport()->repaint();
        keystroke.push_back(t.nsecsElapsed() / 1e6);
    }
    message->messageModeClicked();
    message->setEditorHtml(body);
    window.showStep(tarnwick::MainWindow::kPagePreview);
    auto* nextButton = window.findChild<QAbstractButton*>(QStringLiteral("btnEmailPreviewNext"));
    for (int round = 0; round < 2 * rounds; ++round) {
        preview->previewView().evaluate(kLaidOut);
        t.start();
        nextButton->click();
        preview->previewView().evaluate(kLaidOut);  // the new body is in and laid out
        next.push_back(t.nsecsElapsed() / 1e6);
    }
    window.showStep(tarnwick::MainWindow::kPageContacts);
    window.context().views().grid().first();
    const int kb = kilobytes;
    std::printf("%dkb_body_bytes %lld\n", kb, static_cast<long long>(body.toUtf8().size()));
    std::printf("%dkb_formatted_to_source_ms %.1f\n", kb, median(toSource));
    std::printf("%dkb_source_box_first_paint_ms %.1f\n", kb, median(sourcePaint));
    std::printf("%dkb_source_keystroke_painted_ms %.1f\n", kb, median(keystroke));
    std::printf("%dkb_source_to_formatted_ms %.1f\n", kb, median(toFormatted));
    std::printf("%dkb_formatted_to_source_unchanged_ms %.1f\n", kb, median(toSourceAgain));
    std::printf("%dkb_source_edited_to_formatted_ms %.1f\n", kb, median(toFormattedEdited));
    std::printf("%dkb_to_plain_and_back_ms %.1f\n", kb, median(toPlainAndBack));
    std::printf("%dkb_preview_next_ms %.1f\n", kb, median(next));
    std::printf("%dkb_part_read_body_ms %.1f\n%dkb_part_fill_source_box_ms %.1f\n%dkb_part_put_body_ms %.1f\n", kb,
                median(read), kb, median(fill), kb, median(put));
}

int app(int argc, char** argv, bool timings) {
    QApplication app(argc, argv);
    tarnwick::MemoryCredentialStore store;
    tarnwick::MainWindow::Environment env;
    env.credentials = &store;
    auto window = std::make_unique<tarnwick::MainWindow>(env);
    if (!window->startUp()) return 1;
    FirstPaint firstPaint;
    window->installEventFilter(&firstPaint);
    window->show();
    auto* message = static_cast<tarnwick::MessagePage*>(window->page(tarnwick::MainWindow::kPageMessage));
    auto* preview = static_cast<tarnwick::PreviewPage*>(window->page(tarnwick::MainWindow::kPagePreview));
    runUntil([&] { return firstPaint.painted; });
    std::printf("startup_ms %.1f\n", firstPaint.atMs);
    runUntil([&] { return message->editorView().isReady() && preview->previewView().isReady(); });
    std::printf("views_ready_ms %.1f\n", gClock.nsecsElapsed() / 1e6);
    if (!timings) return 0;

    // Contacts for the preview.
    tarnwick::SqliteDb& db = window->context().database().db();
    if (window->context().views().grid().count() < 50) {
        for (int i = 0; i < 50; ++i)
            db.scalar(QStringLiteral("INSERT INTO Customers (Email, Field0) VALUES (?, ?)"),
                      {QStringLiteral("c%1@example.org").arg(i), QStringLiteral("Контакт %1").arg(i)});
        window->context().views().refresh();
    }
    window->context().views().grid().first();
    tarnwick::setMessageBoxHook([](const QString&, const QString&, int) { return tarnwick::kIdYes; });
    stepTimings(*window, 10, 10);
    stepTimings(*window, 100, 10);
    window.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    gClock.start();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (argc > 1 && std::strcmp(argv[1], "bare") == 0) return bare(argc, argv);
    // "startup": the start-up figures only; "app": the step timings as well.
    return app(argc, argv, !(argc > 1 && std::strcmp(argv[1], "startup") == 0));
}
