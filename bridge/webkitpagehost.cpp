#include "webkitpagehost.h"
#include "bridgelog.h"
#include "webstorage.h"

#include <QKeySequence>
#include <QNetworkRequest>
#include <QShortcut>
#include <QUrl>
#include <QWebFrame>
#include <QWebHistory>
#include <QWebInspector>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

namespace {

// Only the host's own pages are shown; console messages go to the host.
class OwnPagesOnly : public QWebPage {
public:
    OwnPagesOnly(PageHost *host, QObject *parent) : QWebPage(parent), m_host(host) {}

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request,
                                 NavigationType type) override {
        return m_host && m_host->mayShow(request.url()) &&
               QWebPage::acceptNavigationRequest(frame, request, type);
    }

    void javaScriptConsoleMessage(const QString &message, int lineNumber, const QString &sourceID) override {
        if (m_host)
            m_host->passConsoleMessage(sourceID, lineNumber, message);
    }

private:
    QPointer<PageHost> m_host;
};

} // namespace

PageHost *PageHost::create(const QString &htmlDir, QWidget *parent) {
    return new WebKitPageHost(htmlDir, parent);
}

WebKitPageHost::WebKitPageHost(const QString &htmlDir, QWidget *parent) : PageHost(htmlDir, parent) {
    applySettings();
    m_view = new QWebView(parent);
    m_view->setObjectName(QStringLiteral("webView"));
    m_view->setEnabled(true);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_view->setPage(new OwnPagesOnly(this, m_view));
    // A dropped file or link would replace the page.
    m_view->setAcceptDrops(false);
    m_view->setUrl(QUrl(QStringLiteral("about:blank")));
    m_view->page()->history()->setMaximumItemCount(0);
    connect(mainFrame(), &QWebFrame::loadFinished, this, &PageHost::loadFinished);
    // Each new document starts with an empty window.
    connect(mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this, &WebKitPageHost::republish);
}

void WebKitPageHost::applySettings() {
    QWebSettings *settings = QWebSettings::globalSettings();
    settings->setAttribute(QWebSettings::DeveloperExtrasEnabled, true);
    settings->setAttribute(QWebSettings::LocalStorageEnabled, true);
    // Each store set by itself: the page has no favicon, so there is no icon database.
    const QString storage = WebStorage::prepare();
    settings->setLocalStoragePath(storage + QStringLiteral("/LocalStorage"));
    QWebSettings::setOfflineStoragePath(storage + QStringLiteral("/Databases"));
    QWebSettings::setOfflineWebApplicationCachePath(storage + QStringLiteral("/ApplicationCache"));
    settings->setAttribute(QWebSettings::OfflineStorageDatabaseEnabled, true);
    settings->setAttribute(QWebSettings::OfflineWebApplicationCacheEnabled, true);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebSettings::Accelerated2dCanvasEnabled, true);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, true);
    settings->setAttribute(QWebSettings::AutoLoadImages, true);
}

QWidget *WebKitPageHost::view() const {
    return m_view;
}

QWebFrame *WebKitPageHost::mainFrame() const {
    return m_view->page()->mainFrame();
}

void WebKitPageHost::load(const QUrl &url) {
    m_view->load(url);
}

QUrl WebKitPageHost::url() const {
    return mainFrame()->url();
}

void WebKitPageHost::publish(const QString &name, QObject *object) {
    m_published.insert(name, object);
    mainFrame()->addToJavaScriptWindowObject(name, object);
}

void WebKitPageHost::addStartScript(const QString &script) {
    m_startScripts << script;
}

void WebKitPageHost::republish() {
    for (auto it = m_published.cbegin(); it != m_published.cend(); ++it) {
        if (it.value())
            mainFrame()->addToJavaScriptWindowObject(it.key(), it.value());
    }
    for (const QString &script : qAsConst(m_startScripts))
        mainFrame()->evaluateJavaScript(script);
}

void WebKitPageHost::runScript(const QString &script) {
    mainFrame()->evaluateJavaScript(script);
}

void WebKitPageHost::evaluate(const QString &script, std::function<void(const QVariant &)> done) {
    done(mainFrame()->evaluateJavaScript(script));
}

void WebKitPageHost::openInspector(QWidget *parent) {
    auto *inspector = new QWebInspector(parent);
    inspector->setObjectName(QStringLiteral("inspector"));
    inspector->setWindowFlags(Qt::Window);
    inspector->setWindowTitle(tr("Inspector"));
    inspector->setPage(m_view->page());
    inspector->resize(900, 600);
    inspector->show();
    // F12 brings it back once closed.
    auto *toggle = new QShortcut(QKeySequence(Qt::Key_F12), parent);
    toggle->setContext(Qt::WindowShortcut);
    connect(toggle, &QShortcut::activated, inspector,
            [inspector] { inspector->setVisible(!inspector->isVisible()); });
}
