// An HTML view whose body is the message: the editor and the preview are
// both one. Page scripts never run; the application's own scripts run in a
// world of their own. The view never leaves its one document: link clicks
// are handed to a callback instead.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// What the HTML views need of the web engine before the application object
// exists: one shared graphics context, and their documents on the
// accessibility bus.
void prepareHtmlViews();

// Before the application object exists, for a program started as root: the
// engine's sandbox cannot run for root, so the views run without it, and
// then load nothing from the network (local and embedded pictures only);
// they never run a script of the message.
void runHtmlViewsWithoutSandbox();

class HtmlPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit HtmlPage(QObject* parent);
    // Called with the address of a clicked link; the view stays where it is.
    std::function<void(const QUrl&)> linkClicked;
    // The document that setHtml is about to load passes once.
    void expectOwnLoad() { ownLoadExpected_ = true; }
    // Pictures from the internet (http, https) load only while this is set;
    // local ones (file, data) always do.
    void setRemotePicturesAllowed(bool allowed) { remoteAllowed_.store(allowed); }
    bool remotePicturesAllowed() const { return remoteAllowed_.load(); }
    // The request filter refused a remote picture (any thread).
    void noteRemotePictureBlocked();

signals:
    void remotePictureBlocked();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    bool ownLoadExpected_ = false;
    std::atomic<bool> remoteAllowed_{false};
};

class HtmlView : public QWebEngineView {
    Q_OBJECT
public:
    // `editable`: the body is contenteditable and Enter starts a DIV block.
    // The browser engine is not touched until load(): the window can show first.
    HtmlView(const QString& objectName, bool editable, QWidget* parent = nullptr);
    ~HtmlView() override;

    // Creates the page and loads the empty document; ready() follows. Waiting
    // for the document (waitReady, evaluate) loads it as well.
    void load();
    // Called with the address of a clicked link; the view stays where it is.
    void setLinkHandler(std::function<void(const QUrl&)> handler);

    // Whether the empty document has finished loading.
    bool isReady() const { return ready_; }
    // Waits (running events) until the document is ready; false after a minute.
    bool waitReady();

    // Makes html the body's content. Before the document is ready it is kept
    // and put in when it is.
    void setBodyHtml(const QString& html);
    // The same, changing only the nodes that differ from the body's: after an
    // edit in one place the rest of the body is not built and laid out anew.
    void updateBodyHtml(const QString& html);
    // The body's HTML and its rendered text (blocks on lines of their own).
    QString bodyHtml();
    QString bodyText();
    // The same without waiting: `done` gets the body's HTML or text once the
    // document has given it (loading it first if need be), or an empty one
    // after a minute without an answer; never once the view has gone.
    enum class BodyPart { Html, Text };
    void readBody(BodyPart part, std::function<void(const QString&)> done);

    // Runs a script of the application on the document; the page's own
    // scripts stay off.
    void runScript(const QString& script);
    // The same, waiting for its result (events keep running meanwhile).
    QVariant evaluate(const QString& script);

    // Editor: leaves editing mode and enters it again, so new content is editable.
    void restartEditing();

    // Control+key combinations that the view ignores, shortcuts of the window
    // included; blockedKey reports them.
    void setBlockedControlKeys(const QSet<int>& keys) { blockedKeys_ = keys; }

    // Text of a script: the string as a JavaScript literal.
    static QString jsString(const QString& text);

    // Null before load().
    HtmlPage* htmlPage() const { return page_; }

    // A tracking pixel learns who opened the message, and when: pictures from
    // the internet load only once this is set (for the message shown), and
    // setting it loads those the document holds. Local pictures always load.
    void setRemotePicturesAllowed(bool allowed);
    bool remotePicturesAllowed() const { return remoteAllowed_; }
    // A remote picture of the document was held back since its body was last set.
    bool remotePicturesHeldBack() const { return heldBack_; }

signals:
    void ready();
    void blockedKey(int key);
    // The first remote picture held back since the body was last set.
    void remotePicturesBlocked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void documentLoaded(bool ok);
    QWidget* controlBeforeInFocusChain();
    void placeInFocusChain(QWidget* proxy);
    void watchFocusProxy();

    HtmlPage* page_ = nullptr;
    std::function<void(const QUrl&)> linkHandler_;
    bool editable_;
    bool ready_ = false;
    // False once the view is being destroyed: the engine then answers the
    // scripts still waiting, and nobody may be told.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<QString> pendingHtml_;
    bool remoteAllowed_ = false;
    bool heldBack_ = false;
    QSet<int> blockedKeys_;
    QObject* watched_ = nullptr;
    // The control before the view in the Tab chain when loading began.
    QPointer<QWidget> chainAnchor_;
};

}  // namespace tarnwick
