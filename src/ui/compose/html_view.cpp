#include "ui/compose/html_view.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <memory>

namespace tarnwick {

namespace {

// One document per view; its body is the message. The body's style is part of
// the document, not of the message.
QString emptyDocument(bool editable) {
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
               "<style>body{font-size:8pt;font-family:arial,\"Liberation Sans\",\"DejaVu Sans\",sans-serif}</style></head><body%1></body></html>")
        .arg(editable ? QStringLiteral(" contenteditable=\"true\"") : QString());
}

// Local pictures of the message (file:// sources) resolve against the file
// system root.
const QUrl kBaseUrl(QStringLiteral("file:///"));

constexpr int kScriptDeadlineMs = 60000;

// Catches the first address of a window that a link with a target asked for,
// hands it to the owner's link handler and goes away; no window opens.
class LinkCatcher : public QWebEnginePage {
public:
    LinkCatcher(QWebEngineProfile* profile, HtmlPage* owner) : QWebEnginePage(profile, owner), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!handled_) {
            handled_ = true;
            if (owner_->linkClicked) owner_->linkClicked(url);
            deleteLater();
        }
        return false;
    }

private:
    HtmlPage* owner_;
    bool handled_ = false;
};

// Without the engine's sandbox (a program run as root) a picture from the
// network would be read by an unconfined renderer: only local ones load.
bool localPicturesOnly = false;

// The message may load its pictures and nothing else: no style sheets, fonts,
// frames, media, pings or prefetches reach the network or the disk. A picture
// from the internet loads only when the operator allowed it for the message:
// its address may carry a tracking mark or a contact's value.
class PicturesOnly : public QWebEngineUrlRequestInterceptor {
public:
    explicit PicturesOnly(HtmlPage* page) : QWebEngineUrlRequestInterceptor(page), page_(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const auto type = info.resourceType();
        if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
        if (type != QWebEngineUrlRequestInfo::ResourceTypeImage) {
            info.block(true);
            return;
        }
        const QString scheme = info.requestUrl().scheme().toLower();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
            return;
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        if (web && !localPicturesOnly && page_->remotePicturesAllowed()) return;
        info.block(true);
        if (web && !localPicturesOnly) page_->noteRemotePictureBlocked();
    }

private:
    HtmlPage* page_;
};

}  // namespace

void prepareHtmlViews() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // On Linux the engine keeps its documents off the accessibility bus unless
    // this is set: a screen reader found the message empty. The engine still
    // builds its tree only while an assistive tool listens, so this costs
    // nothing without one. The operator's own setting wins.
    static const char kAccessibility[] = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
    if (!qEnvironmentVariableIsSet(kAccessibility)) qputenv(kAccessibility, "1");
    // The engine describes its graphics set-up on stderr at every start; the
    // operator reads stderr for what concerns him. QT_LOGGING_RULES still
    // shows it to whoever asks.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

void runHtmlViewsWithoutSandbox() {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    localPicturesOnly = true;
}

HtmlPage::HtmlPage(QObject* parent) : QWebEnginePage(parent) {
    setUrlRequestInterceptor(new PicturesOnly(this));
    QWebEngineSettings* s = settings();
    // A message may carry scripts; none of them runs, in the editor or the preview.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // The document has a file:// base (local pictures); remote pictures must
    // load as well. Everything but pictures is refused below.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    setAudioMuted(true);
}

void HtmlPage::noteRemotePictureBlocked() {
    QMetaObject::invokeMethod(this, [this] { emit remotePictureBlocked(); }, Qt::QueuedConnection);
}

bool HtmlPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (ownLoadExpected_ && isMainFrame && type == NavigationTypeTyped) {
        ownLoadExpected_ = false;
        return true;
    }
    if (type == NavigationTypeLinkClicked && linkClicked) linkClicked(url);
    return false;
}

QWebEnginePage* HtmlPage::createWindow(WebWindowType) { return new LinkCatcher(profile(), this); }

HtmlView::HtmlView(const QString& objectName, bool editable, QWidget* parent)
    : QWebEngineView(parent), editable_(editable) {
    setObjectName(objectName);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
}

HtmlView::~HtmlView() { *alive_ = false; }

void HtmlView::load() {
    if (page_ != nullptr) return;
    chainAnchor_ = controlBeforeInFocusChain();
    page_ = new HtmlPage(this);
    page_->linkClicked = linkHandler_;
    page_->setRemotePicturesAllowed(remoteAllowed_);
    connect(page_, &HtmlPage::remotePictureBlocked, this, [this] {
        if (remoteAllowed_ || heldBack_) return;
        heldBack_ = true;
        emit remotePicturesBlocked();
    });
    setPage(page_);
    connect(page_, &QWebEnginePage::loadFinished, this, &HtmlView::documentLoaded);
    page_->expectOwnLoad();
    page_->setHtml(emptyDocument(editable_), kBaseUrl);
}

void HtmlView::setLinkHandler(std::function<void(const QUrl&)> handler) {
    linkHandler_ = std::move(handler);
    if (page_ != nullptr) page_->linkClicked = linkHandler_;
}

void HtmlView::documentLoaded(bool) {
    if (ready_) return;
    ready_ = true;
    watchFocusProxy();
    if (editable_) {
        // Enter starts a DIV block, not a paragraph.
        runScript(QStringLiteral("document.execCommand('defaultParagraphSeparator', false, 'div');"));
    }
    if (pendingHtml_) {
        const QString html = *pendingHtml_;
        pendingHtml_.reset();
        setBodyHtml(html);
    }
    emit ready();
}

bool HtmlView::waitReady() {
    if (ready_) return true;
    load();
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &HtmlView::ready, &loop, &QEventLoop::quit);
    timeout.start(kScriptDeadlineMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ready_;
}

QString HtmlView::jsString(const QString& text) {
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[...]" without the brackets is the literal.
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

void HtmlView::setRemotePicturesAllowed(bool allowed) {
    if (allowed == remoteAllowed_) return;
    remoteAllowed_ = allowed;
    if (page_ != nullptr) page_->setRemotePicturesAllowed(allowed);
    if (!allowed || !ready_) return;
    heldBack_ = false;
    // Parsed again from itself the body is the same, and every picture in it,
    // backgrounds included, is asked for anew.
    runScript(QStringLiteral("document.body.innerHTML = document.body.innerHTML;"));
}

void HtmlView::setBodyHtml(const QString& html) {
    heldBack_ = false;
    if (!ready_) {
        pendingHtml_ = html;
        return;
    }
    runScript(QStringLiteral("document.body.innerHTML = %1;").arg(jsString(html)));
    watchFocusProxy();
}

void HtmlView::updateBodyHtml(const QString& html) {
    if (!ready_) {
        setBodyHtml(html);
        return;
    }
    // The new body is parsed in an inert document as innerHTML parses it and
    // laid beside the shown one, level by level: the children equal at the
    // start and at the end are kept as they are; of those between, pairs of
    // the same kind, tag and attributes are kept and walked into (text that
    // differs is set in place), the rest is replaced. The body ends up as an
    // assignment would leave it, attribute order included.
    runScript(QStringLiteral(
                  "(function(html){"
                  "var fresh=document.implementation.createHTMLDocument('');fresh.body.innerHTML=html;"
                  "function alike(a,b){if(a.nodeType!==b.nodeType)return false;"
                  "if(a.nodeType!==1)return a.nodeType===3||a.nodeType===8;"
                  "if(a.tagName!==b.tagName||a.namespaceURI!==b.namespaceURI||a.tagName==='TEMPLATE')return false;"
                  "var x=a.attributes,y=b.attributes;if(x.length!==y.length)return false;"
                  "for(var i=0;i<x.length;i++){if(x[i].name!==y[i].name||x[i].value!==y[i].value)return false;}"
                  "return true;}"
                  "function same(a,b){if(!alike(a,b))return false;if(a.nodeType!==1)return a.data===b.data;"
                  "var x=a.childNodes,y=b.childNodes;if(x.length!==y.length)return false;"
                  "for(var i=0;i<x.length;i++){if(!same(x[i],y[i]))return false;}return true;}"
                  "function sync(shown,next){"
                  "var s=Array.from(shown.childNodes),n=Array.from(next.childNodes),head=0,tail=0;"
                  "while(head<s.length&&head<n.length&&same(s[head],n[head]))head++;"
                  "while(tail<s.length-head&&tail<n.length-head&&same(s[s.length-1-tail],n[n.length-1-tail]))tail++;"
                  "var olds=s.slice(head,s.length-tail),news=n.slice(head,n.length-tail);"
                  "var after=tail?s[s.length-tail]:null;"
                  "for(var i=0;i<news.length;i++){var a=olds[i],b=news[i];"
                  "if(a&&alike(a,b)){if(a.nodeType===1)sync(a,b);else if(a.data!==b.data)a.data=b.data;}"
                  "else if(a)shown.replaceChild(b,a);else shown.insertBefore(b,after);}"
                  "for(var j=news.length;j<olds.length;j++)shown.removeChild(olds[j]);}"
                  "sync(document.body,fresh.body);})(%1);")
                  .arg(jsString(html)));
    watchFocusProxy();
}

QString HtmlView::bodyHtml() {
    if (!ready_ && pendingHtml_) return *pendingHtml_;
    return evaluate(QStringLiteral("document.body.innerHTML")).toString();
}

namespace {
// The rendered text with its lines ending the way the rest of the program
// writes them.
QString bodyLinesOf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}
}  // namespace

QString HtmlView::bodyText() {
    if (!ready_ && pendingHtml_) {
        // Not rendered yet: the text as the document will give it.
        setBodyHtml(*pendingHtml_);
        waitReady();
    }
    return bodyLinesOf(evaluate(QStringLiteral("document.body.innerText")).toString());
}

void HtmlView::readBody(BodyPart part, std::function<void(const QString&)> done) {
    const bool html = part == BodyPart::Html;
    if (html && !ready_ && pendingHtml_) {
        done(*pendingHtml_);
        return;
    }
    // One answer: the script's, or an empty one at the deadline.
    auto waiting = std::make_shared<std::function<void(const QString&)>>(std::move(done));
    const auto give = [waiting, alive = alive_](const QString& body) {
        if (!*alive || !*waiting) return;
        const auto call = std::move(*waiting);
        *waiting = nullptr;
        call(body);
    };
    QTimer::singleShot(kScriptDeadlineMs, this, [give] { give(QString()); });
    const auto read = [this, html, give] {
        const QString script =
            html ? QStringLiteral("document.body.innerHTML") : QStringLiteral("document.body.innerText");
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [html, give](const QVariant& value) {
            give(html ? value.toString() : bodyLinesOf(value.toString()));
        });
    };
    if (ready_) {
        read();
        return;
    }
    // A body put in before is there by the time ready() is emitted.
    connect(this, &HtmlView::ready, this, read, Qt::SingleShotConnection);
    load();
}

void HtmlView::runScript(const QString& script) {
    if (!ready_) {
        // The empty document is not there yet: wait for it, so the script
        // does not act on the blank page that precedes it.
        connect(this, &HtmlView::ready, this, [this, script] { runScript(script); }, Qt::SingleShotConnection);
        return;
    }
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

QVariant HtmlView::evaluate(const QString& script) {
    if (!waitReady()) return {};
    struct Result {
        QVariant value;
        bool done = false;
        QEventLoop* loop = nullptr;
    };
    auto result = std::make_shared<Result>();
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [result](const QVariant& value) {
        result->value = value;
        result->done = true;
        if (result->loop) result->loop->quit();
    });
    if (!result->done) {
        QEventLoop loop;
        result->loop = &loop;
        QTimer::singleShot(kScriptDeadlineMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        result->loop = nullptr;
    }
    return result->value;
}

void HtmlView::restartEditing() {
    if (!editable_) return;
    runScript(QStringLiteral("document.body.contentEditable = 'false'; document.body.contentEditable = 'true';"));
}

// The engine makes its focus widget when the document first renders, after
// the window is built: the widget joins the end of the Tab chain and the view
// moves there with it. The control that stood before the view when loading
// began is remembered, and the focus widget goes right after it.
QWidget* HtmlView::controlBeforeInFocusChain() {
    for (QWidget* w = previousInFocusChain(); w != nullptr && w != this; w = w->previousInFocusChain()) {
        if (w->window() != window()) return nullptr;
        if ((w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr && !isAncestorOf(w)) return w;
    }
    return nullptr;
}

void HtmlView::placeInFocusChain(QWidget* proxy) {
    if (chainAnchor_ == nullptr || chainAnchor_->window() != proxy->window()) return;
    QWidget::setTabOrder(chainAnchor_, proxy);
    // Setting the proxy again brings the view itself next to it: left at the
    // end of the chain it would lead Tab into the editor a second time.
    setFocusProxy(nullptr);
    setFocusProxy(proxy);
}

void HtmlView::watchFocusProxy() {
    QWidget* proxy = focusProxy();
    if (proxy == nullptr || proxy == watched_) return;
    if (watched_ != nullptr) watched_->removeEventFilter(this);
    watched_ = proxy;
    proxy->installEventFilter(this);
    placeInFocusChain(proxy);
    connect(proxy, &QObject::destroyed, this, [this, proxy] {
        if (watched_ == proxy) watched_ = nullptr;
    });
}

bool HtmlView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == watched_ &&
        (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // The editor's body is its one focusable element, so Tab leaves it, as
        // the engine would; but a Tab that came before the engine had taken
        // the focus was lost there and kept the keyboard in the editor.
        const bool tab = (key->key() == Qt::Key_Tab && mods == Qt::NoModifier) ||
                         (key->key() == Qt::Key_Backtab && (mods & ~Qt::ShiftModifier) == Qt::NoModifier);
        if (editable_ && tab && type != QEvent::ShortcutOverride) {
            if (type == QEvent::KeyPress) focusNextPrevChild(key->key() == Qt::Key_Tab);
            return true;
        }
        if (mods == Qt::ControlModifier && blockedKeys_.contains(key->key())) {
            // Claimed, so no shortcut of the window acts on it either: the key
            // comes here as a key press and ends here.
            if (type == QEvent::ShortcutOverride) event->accept();
            if (type == QEvent::KeyPress) emit blockedKey(key->key());
            return true;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

}  // namespace tarnwick
