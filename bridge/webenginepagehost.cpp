#include "webenginepagehost.h"
#include "bridgelog.h"
#include "webstorage.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeySequence>
#include <QMessageLogContext>
#include <QShortcut>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

// The web channel warns once per page about every property of a published object that has no
// change signal. For vyxDesk those are its widget's own (geometry, size, ...), which the page
// never reads; its own published properties all have one. Only those warnings are dropped.
QtMessageHandler previousHandler = nullptr;

void dropWidgetPropertyWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Property '")) &&
        message.contains(QLatin1String("' of object 'JS' has no notify signal")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The developer tools are a window of this program and never a port on the network: a remote
// debugging port asked for in the environment is not opened. Read before the engine starts.
void refuseRemoteDebugging() {
    if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING")) {
        qCWarning(lcBridge) << "QTWEBENGINE_REMOTE_DEBUGGING is ignored: the developer tools open only "
                               "in a window (VYXDESK_INSPECTOR=1)";
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    }
    const QStringList flags =
        qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString &flag : flags) {
        if (flag.startsWith(QLatin1String("--remote-debugging")))
            qCWarning(lcBridge) << "Ignored" << flag << "in QTWEBENGINE_CHROMIUM_FLAGS";
        else
            kept << flag;
    }
    if (kept.size() != flags.size())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(QLatin1Char(' ')).toLocal8Bit());
}

// Everything the page loads comes from this machine: its own files and Qt's resources. A request
// for anything else (an image or a script from the network, say) is blocked before it leaves.
class LocalContentOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme == QLatin1String("file") || scheme == QLatin1String("qrc") ||
            scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
            scheme == QLatin1String("about"))
            return;
        qCWarning(lcBridge) << "Blocked a request for remote content:" << info.requestUrl();
        info.block(true);
    }
};

// Only the host's own pages are shown, and no script opens a window; console messages go to
// the host.
class OwnPagesOnly : public QWebEnginePage {
public:
    OwnPagesOnly(QWebEngineProfile *profile, PageHost *host, QObject *parent)
        : QWebEnginePage(profile, parent), m_host(host) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        return m_host && m_host->mayShow(url) &&
               QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int lineNumber,
                                  const QString &sourceID) override {
        if (m_host)
            m_host->passConsoleMessage(sourceID, lineNumber, message);
    }

private:
    QPointer<PageHost> m_host;
};

} // namespace

PageHost *PageHost::create(const QString &htmlDir, QWidget *parent) {
    return new WebEnginePageHost(htmlDir, parent);
}

// One profile for the manager's pages, its storage (the saved sites, the console's history) in
// the program's own private folder.
QWebEngineProfile *WebEnginePageHost::ownProfile() {
    static QWebEngineProfile *profile = [] {
        // Parented to the application: it outlives every page, which go with the windows first.
        auto *p = new QWebEngineProfile(QStringLiteral("vyxdesk"), QCoreApplication::instance());
        const QString storage = WebStorage::prepare() + QStringLiteral("/webengine");
        p->setPersistentStoragePath(storage);
        p->setCachePath(storage + QStringLiteral("/cache"));
        p->setHttpCacheType(QWebEngineProfile::NoCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setUrlRequestInterceptor(new LocalContentOnly(p));
        QWebEngineSettings *s = p->settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        return p;
    }();
    return profile;
}

WebEnginePageHost::WebEnginePageHost(const QString &htmlDir, QWidget *parent) : PageHost(htmlDir, parent) {
    static const bool prepared = [] {
        refuseRemoteDebugging();
        previousHandler = qInstallMessageHandler(dropWidgetPropertyWarnings);
        return true;
    }();
    Q_UNUSED(prepared);
    m_view = new QWebEngineView(parent);
    m_view->setObjectName(QStringLiteral("webView"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    // A dropped file or link would replace the page.
    m_view->setAcceptDrops(false);
    m_page = new OwnPagesOnly(ownProfile(), this, m_view);
    m_view->setPage(m_page);
    m_channel = new QWebChannel(m_page);
    m_page->setWebChannel(m_channel);
    injectChannelScript();
    connect(m_page, &QWebEnginePage::loadFinished, this, &PageHost::loadFinished);
}

// The channel's client script, in every document before the page's own scripts run; the page
// opens the channel itself (VX.desk) once its scripts are loaded.
void WebEnginePageHost::injectChannelScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcBridge)
            << "The web channel's client script is missing: the page cannot reach the manager";
        return;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("qwebchannel"));
    script.setSourceCode(QString::fromUtf8(file.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

QWidget *WebEnginePageHost::view() const {
    return m_view;
}

void WebEnginePageHost::load(const QUrl &url) {
    m_view->load(url);
}

QUrl WebEnginePageHost::url() const {
    return m_page->url();
}

void WebEnginePageHost::publish(const QString &name, QObject *object) {
    if (!m_channel->registeredObjects().contains(name))
        m_channel->registerObject(name, object);
}

void WebEnginePageHost::addStartScript(const QString &script) {
    QWebEngineScript start;
    start.setName(QStringLiteral("start%1").arg(m_page->scripts().count()));
    start.setSourceCode(script);
    start.setInjectionPoint(QWebEngineScript::DocumentCreation);
    start.setWorldId(QWebEngineScript::MainWorld);
    start.setRunsOnSubFrames(false);
    m_page->scripts().insert(start);
}

void WebEnginePageHost::runScript(const QString &script) {
    m_page->runJavaScript(script);
}

void WebEnginePageHost::evaluate(const QString &script, std::function<void(const QVariant &)> done) {
    m_page->runJavaScript(script, [done](const QVariant &value) { done(value); });
}

void WebEnginePageHost::openInspector(QWidget *parent) {
    if (!m_tools) {
        m_tools = new QWebEngineView(parent);
        m_tools->setObjectName(QStringLiteral("inspector"));
        m_tools->setWindowFlags(Qt::Window);
        m_tools->setWindowTitle(tr("Inspector"));
        m_tools->resize(900, 600);
        m_page->setDevToolsPage(m_tools->page());
        // F12 brings it back once closed.
        auto *toggle = new QShortcut(QKeySequence(Qt::Key_F12), parent);
        toggle->setContext(Qt::WindowShortcut);
        QWebEngineView *tools = m_tools;
        connect(toggle, &QShortcut::activated, tools, [tools] { tools->setVisible(!tools->isVisible()); });
    }
    m_tools->show();
}
