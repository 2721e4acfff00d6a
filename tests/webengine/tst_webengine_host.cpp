// The page host on QtWebEngine: what reaches the page through the web channel, and what the page
// may not do (open windows, load remote content, open a debugging port).
#include "pagehost.h"
#include "webenginetests.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <memory>

// Published to the page in the tests: a slot with an answer and a property with a change signal.
class Probe : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)

public:
    QString state() const { return m_state; }
    void setState(const QString &state) {
        m_state = state;
        emit stateChanged();
    }

public slots:
    QString twice(const QString &text) { return text + text; }

signals:
    void stateChanged();

private:
    QString m_state = QStringLiteral("first");
};

class WebEngineHostTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aPublishedObjectAnswersThroughTheChannel();
    void scriptsCannotOpenWindows();
    void remoteContentIsNeverRequested();
    void noDebuggingPortOpensWhateverTheEnvironmentSays();

private:
    QVariant eval(const QString &script);
    bool waitTrue(const QString &script, int timeoutMs = 20000);

    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    PageHost *m_host = nullptr;
    Probe m_probe;
};

void WebEngineHostTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QFile page(m_dir.filePath(QStringLiteral("index.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><html><body><p>host test</p><script>"
               "window.opened = false;"
               "new QWebChannel(qt.webChannelTransport, function (c) { window.probe = c.objects.probe; "
               "window.opened = true; });"
               "</script></body></html>");
    page.close();
    // Asked for before the engine starts: the host must not open it.
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:19222");
    m_window.reset(new QWidget);
    m_host = PageHost::create(m_dir.path(), m_window.get());
    QCOMPARE(m_host->engine(), QStringLiteral("webengine"));
    QVERIFY(!m_host->answersAtOnce());
    m_host->publish(QStringLiteral("probe"), &m_probe);
    QSignalSpy loaded(m_host, &PageHost::loadFinished);
    m_host->load(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("index.html"))));
    QVERIFY(loaded.wait(60000));
    QVERIFY(loaded.constFirst().constFirst().toBool());
    QVERIFY2(waitTrue(QStringLiteral("window.opened === true")), "the page could not open the web channel");
}

void WebEngineHostTest::cleanupTestCase() {
    m_window.reset();
}

QVariant WebEngineHostTest::eval(const QString &script) {
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    m_host->evaluate(script, [result](const QVariant &value) { *result = {true, value}; });
    QElapsedTimer timer;
    timer.start();
    while (!result->first && timer.elapsed() < 20000)
        QTest::qWait(10);
    if (!result->first)
        qWarning().noquote() << "no answer from the page to:" << script;
    return result->second;
}

bool WebEngineHostTest::waitTrue(const QString &script, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (eval(script).toBool())
            return true;
        QTest::qWait(50);
    }
    return false;
}

void WebEngineHostTest::aPublishedObjectAnswersThroughTheChannel() {
    // A slot's value comes to the function given after its arguments, later.
    QCOMPARE(eval(QStringLiteral(
                 "window.got = undefined; var r = probe.twice('ab', function (v) { window.got = v; });"
                 " r === undefined")),
             QVariant(true));
    QVERIFY(waitTrue(QStringLiteral("window.got === 'abab'")));
    // A published property is read from the page's copy, which its change signal keeps current.
    QCOMPARE(eval(QStringLiteral("probe.state")).toString(), QStringLiteral("first"));
    m_probe.setState(QStringLiteral("second"));
    QVERIFY(waitTrue(QStringLiteral("probe.state === 'second'")));
}

void WebEngineHostTest::scriptsCannotOpenWindows() {
    const int windows = QApplication::topLevelWidgets().size();
    QCOMPARE(eval(QStringLiteral("window.open('index.html') === null")), QVariant(true));
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
}

void WebEngineHostTest::remoteContentIsNeverRequested() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            ++connections;
            s->deleteLater();
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/x.png").arg(server.serverPort());
    eval(QStringLiteral(
             "window.imageFailed = false; window.fetchFailed = false;"
             "var i = new Image(); i.onerror = function () { window.imageFailed = true; }; i.src = '%1';"
             "fetch('%1').then(function () {}, function () { window.fetchFailed = true; });")
             .arg(url));
    QVERIFY(waitTrue(QStringLiteral("window.imageFailed && window.fetchFailed")));
    QCOMPARE(connections, 0);
}

void WebEngineHostTest::noDebuggingPortOpensWhateverTheEnvironmentSays() {
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, 19222);
    QVERIFY(!socket.waitForConnected(10000));
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

int main(int argc, char **argv) {
    prepareWebEngineForTests();
    QApplication app(argc, argv);
    WebEngineHostTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webengine_host.moc"
