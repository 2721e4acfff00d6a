// The bridge's server slots end to end: an in-process bridge with its page, driven by page
// JavaScript, against a real vyxsim process on loopback. Callbacks record what they receive in the
// page; the test reads those records back.
#include "journalschema.h"
#include "js.h"
#include "kvt_olmotcpclientvyx.h"
#include "mustrun.h"
#include "pagescript.h"
#include "qmllogclass.h"
#include "webkitpage.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickWindow>
#include <QRegExp>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QWebFrame>

#include <atomic>
#include <functional>
#include <memory>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const int kWaitMs = 30000;

bool waitFor(const std::function<bool()> &condition, int timeoutMs = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

QByteArray patternBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Writes `bytes` to the file `path`; false when it cannot.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One vyxsim process with its own sandbox, on a free loopback port, never answering discovery.
class SimServer {
public:
    ~SimServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    // log: a file that takes the simulator's log (one line per request); quiet without.
    bool start(const QStringList &extra = QStringList(), const QString &log = QString()) {
        const QString program = qEnvironmentVariable("VYXSIM");
        if (program.isEmpty() || !m_root.isValid())
            return false;
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--root"),
                         m_root.path(), QStringLiteral("--no-discovery")};
        if (log.isEmpty())
            args << QStringLiteral("--quiet");
        else
            m_process.setStandardErrorFile(log);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, args + extra);
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && timer.elapsed() < 15000) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        const QList<QByteArray> words = out.left(out.indexOf('\n')).split(' ');
        if (words.size() != 2 || words[0] != "LISTENING")
            return false;
        m_port = words[1].toUShort();
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    // SIGUSR1: the server stops its live changes and reports how many it sent and the value of
    // every parameter. Fills `values` (id -> value text); the number sent, or -1.
    qint64 stopLive(QHash<QString, QString> *values) {
        ::kill(pid_t(m_process.processId()), SIGUSR1);
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains("\nEND\n") && timer.elapsed() < kWaitMs) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        qint64 sent = -1;
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("LIVE_STOPPED "))
                sent = line.mid(13).toLongLong();
            else if (line.startsWith("VALUE ")) {
                const int space = line.indexOf(' ', 6);
                values->insert(QString::fromUtf8(line.mid(6, space - 6)),
                               QString::fromUtf8(line.mid(space + 1)));
            }
        }
        return out.contains("\nEND\n") ? sent : -1;
    }

    // Ends the server at once, as a crash or a power cut would.
    void kill() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString filesDir() const { return m_root.path() + QStringLiteral("/files"); }
    QString databasePath() const { return m_root.path() + QStringLiteral("/config/vyx.db"); }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    quint16 m_port = 0;
};

// A bridge with its page loaded and a recorder in the page: the callback "cb.NAME" keeps every
// argument it gets (texts as they are, anything else as JSON) in rec.NAME.
class Page {
public:
    bool open() {
        m_js.reset(new JS(nullptr));
        QSignalSpy loaded(webkitFrame(*m_js), &QWebFrame::loadFinished);
        if (!loaded.wait(20000))
            return false;
        eval(QStringLiteral(
            "window.rec = {}; window.cb = {};"
            "window.R = function (key) { var f = function (x) { var k = f.recordKey;"
            "  (rec[k] = rec[k] || []).push(typeof x === 'string' ? x : JSON.stringify(x)); };"
            "  f.recordKey = String(key); return f; };"
            "window.QT = { updateParameter: R('param'), updateParameterFromLogicChannel: R('logic'),"
            "              debug: R('debug') };"
            "window.application = { feedback: R('zephron') };"));
        return eval(QStringLiteral("typeof vyxDesk")).toString() == QLatin1String("object");
    }

    JS &js() { return *m_js; }
    void close() { m_js.reset(); }

    QVariant eval(const QString &script) { return webkitFrame(*m_js)->evaluateJavaScript(script); }
    QString call(const QString &script) { return eval(script).toString(); }

    // A callback that records all its arguments into `name`, as one JSON array per call.
    QString cbAll(const QString &name) {
        eval(QStringLiteral("cb['%1'] = function () { (rec['%1'] = rec['%1'] || [])"
                            ".push(JSON.stringify(Array.prototype.slice.call(arguments))); };")
                 .arg(name));
        return QStringLiteral("'cb.") + name + QLatin1Char('\'');
    }

    // The page callback that records into `name`, as the quoted name a slot takes.
    QString cb(const QString &name) {
        eval(QStringLiteral("cb['%1'] = cb['%1'] || R('%1');").arg(name));
        return QStringLiteral("'cb.") + name + QLatin1Char('\'');
    }

    QStringList calls(const QString &name) {
        const QString json = call(QStringLiteral("JSON.stringify(rec['%1'] || [])").arg(name));
        QStringList out;
        for (const QJsonValue &v : QJsonDocument::fromJson(json.toUtf8()).array())
            out << v.toString();
        return out;
    }

    QList<QJsonObject> objects(const QString &name) {
        QList<QJsonObject> out;
        for (const QString &text : calls(name))
            out << QJsonDocument::fromJson(text.toUtf8()).object();
        return out;
    }

    bool waitCalls(const QString &name, int count, int timeoutMs = kWaitMs) {
        return waitFor([&] { return calls(name).size() >= count; }, timeoutMs);
    }

    bool waitStatus(const QString &name, const QString &status, int timeoutMs = kWaitMs) {
        return waitFor(
            [&] {
                for (const QJsonObject &o : objects(name))
                    if (o.value(QStringLiteral("status")).toString() == status)
                        return true;
                return false;
            },
            timeoutMs);
    }

    // Starts a connect whose reports go to rec.conn; false when the slot refused it at once.
    bool startConnect(quint16 port, const QString &password) {
        const QString callback = cb(QStringLiteral("conn"));
        const QString script = QStringLiteral("vyxDesk.VYXConnect('127.0.0.1', '%1', 'admin', '%2', %3)")
                                   .arg(QString::number(port), password, callback);
        return call(script).isEmpty();
    }

    bool hasConnectionReport(const QString &connection) {
        for (const QJsonObject &o : objects(QStringLiteral("conn")))
            if (o.value(QStringLiteral("connection")).toString() == connection)
                return true;
        return false;
    }

    bool connectTo(quint16 port, const QString &password = QStringLiteral("admin")) {
        if (!startConnect(port, password))
            return false;
        const bool ready =
            waitFor([&] { return hasConnectionReport(QStringLiteral("Connection Ready")); }) && waitFor([&] {
                return call(QStringLiteral("vyxDesk.VYXIsConnected()")) == QLatin1String("true");
            });
        if (!ready)
            qWarning().noquote() << "connection reports:" << call(QStringLiteral("JSON.stringify(rec.conn)"));
        return ready;
    }

    // Waits for the parameter update of `id` with `scope` and returns its value.
    bool waitParameter(const QString &id, const QString &scope, QString *value) {
        return waitFor([&] {
            const QList<QJsonObject> updates = objects(QStringLiteral("param"));
            for (int i = updates.size() - 1; i >= 0; --i) {
                const QJsonObject &u = updates[i];
                if (u.value(QStringLiteral("ParameterID")).toString() == id &&
                    u.value(QStringLiteral("frameScope")).toString() == scope) {
                    *value = u.value(QStringLiteral("value")).toString();
                    return true;
                }
            }
            return false;
        });
    }

    void clear(const QString &name) { eval(QStringLiteral("delete rec['%1'];").arg(name)); }

private:
    std::unique_ptr<JS> m_js;
};

// Resident memory of this process (the bridge and its page live here).
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// A page string literal holding exactly `text`.
QString jsString(const QString &text) {
    return PageScript::singleQuotedLiteral(text);
}

// The text shown in a log window.
QString logTextOf(QMLLogClass *log) {
    if (!log || !log->window())
        return QString();
    QObject *text = log->window()->findChild<QObject *>(QStringLiteral("logText"));
    return text ? text->property("text").toString() : QString();
}

// Counts the client's refusals of requests made while it is not ready ("Not connected: requests
// are refused ..."), which reach the Qt log as warnings, for as long as it lives.
class SdkRefusals {
public:
    SdkRefusals() {
        s_count.store(0);
        s_previous = qInstallMessageHandler(&SdkRefusals::handle);
    }
    ~SdkRefusals() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (text.contains(QLatin1String("requests are refused until the connection is ready")))
            ++s_count;
        if (s_previous)
            s_previous(type, context, text);
    }
    static std::atomic<int> s_count;
    static QtMessageHandler s_previous;
};
std::atomic<int> SdkRefusals::s_count{0};
QtMessageHandler SdkRefusals::s_previous = nullptr;

} // namespace

class ServerSlotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectWithGoodAndBadPasswords();
    void reportsOfAReplacedConnectionDoNotReadyTheNewOne();
    void connectingElsewhereManyTimesNeverRefusesTheFirstRequest();
    void aRefusalWhileThePageBelievesItIsConnectedIsLogged();
    void serverVersionIsAskedOnEveryConnection();
    void publishedStateFollowsTheConnection();
    void connectionStateTextsAreDataInThePage();
    void disconnectEndsTheConnection();
    void notConnectedAnswers();
    void heartBeatTimeOutRefusesNonsense();
    void parametersAreListedAndUpdatedLive();
    void aBurstLeavesTheLastValueOfEveryParameterInThePage();
    void aFloodLeavesMemoryBounded();
    void sendParameterValueTypes();
    void configurationDownloadAndUpload();
    void remoteCopy_data();
    void remoteCopy();
    void remoteCopyOfAMissingFile();
    void md5MismatchIsReported();
    void aCopyWhoseFileGoesEndsWithTheReason();
    void aCancelledCopySendsNoMoreBlocks();
    void foldersFilesAndDatabaseMd5();
    void folderAndFileCallbacksGetTheInfoTextFirst();
    void answersReachOnlyTheirOwnRequest();
    void remoteCopyStopsAtTheFirstRefusal_data();
    void remoteCopyStopsAtTheFirstRefusal();
    void lostConnectionAnswersWaitingRequests();
    void consoleGuardianAndExecuteReplies();
    void twoCommandLinesAreEachAnsweredOnceToTheirOwnCallback();
    void serverTextsNeverRunAsScript();
    void pluginInstallationStepsInOrder();
    void broadcastMessagesBetweenTwoBridges();
    void logMessagesGoToLogWindows();
    void zephronRoundTrip();
    void silentServerIsReconnected();
    void bridgeDestroyedWhileConnected();
    void journalRecordsEveryChange();
    void journalLeavesLostAnswersUnknown();
    void journalWriteFailureReachesThePage();
    void journalExportWritesEveryRecord();
    void aRestoreStopsTheLogicOnlyJustBeforeItsFirstBlock_data();
    void aRestoreStopsTheLogicOnlyJustBeforeItsFirstBlock();
    void aRestoreThatFailsAfterTheStopOffersToStartTheLogic();
    void everyTransferEndsOnceAndAtMostAboutTwentyReportsASecond();

private:
    std::unique_ptr<SimServer> m_sim;
    Page m_page;
    QTemporaryDir m_local;
};

void ServerSlotsTest::initTestCase() {
    if (qEnvironmentVariable("VYXSIM").isEmpty())
        VYX_SKIP_OR_FAIL_ON_CI("VYXSIM (path of vyxsim) is not set");
    QVERIFY(m_local.isValid());
}

void ServerSlotsTest::init() {
    m_sim.reset(new SimServer);
    QVERIFY(m_sim->start());
    QVERIFY(m_page.open());
}

void ServerSlotsTest::cleanup() {
    m_page.close();
    m_sim.reset();
}

void ServerSlotsTest::connectWithGoodAndBadPasswords() {
    // A refused login ends with its report; waiting for a ready one that never comes proves nothing.
    QVERIFY(m_page.startConnect(m_sim->port(), QStringLiteral("wrong")));
    QVERIFY(waitFor([&] { return m_page.hasConnectionReport(QStringLiteral("Authentication failed")); }));
    for (const QJsonObject &o : m_page.objects(QStringLiteral("conn"))) {
        QCOMPARE(o.keys().size(), 2);
        QVERIFY(o.value(QStringLiteral("connection")).toString() != QLatin1String("Connection Ready"));
        if (o.value(QStringLiteral("connection")).toString() == QLatin1String("Authentication failed"))
            QCOMPARE(o.value(QStringLiteral("state")).toString(), QStringLiteral("Connected"));
    }
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXIsConnected()")), QStringLiteral("false"));

    m_page.clear(QStringLiteral("conn"));
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QList<QJsonObject> reports = m_page.objects(QStringLiteral("conn"));
    QCOMPARE(reports.last(),
             QJsonObject({{QStringLiteral("connection"), QStringLiteral("Connection Ready")}}));
    // The connect call sets the heartbeat time-out of a fresh connection.
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXGetHeartBeatTimeOut()")), QStringLiteral("120000"));
}

// Connecting elsewhere while connected: a ready or logged-in report of the connection being
// replaced, reaching the bridge before the new connection begins, must not tell the page that the
// new one is up (it would send requests that the client then refuses).
void ServerSlotsTest::reportsOfAReplacedConnectionDoNotReadyTheNewOne() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.clear(QStringLiteral("conn"));
    const QString callback = m_page.cb(QStringLiteral("conn"));
    m_page.call(QStringLiteral("vyxDesk.VYXConnect('127.0.0.1', '%1', 'admin', 'admin', %2);"
                               "vyxDesk.VYXConnectionReady();"
                               "vyxDesk.VYXConnectionState('C', 'ConnectionState_Ok', 'Connected');")
                    .arg(m_sim->port())
                    .arg(callback));
    const auto readyReports = [&] {
        int ready = 0;
        for (const QJsonObject &o : m_page.objects(QStringLiteral("conn")))
            ready += o.value(QStringLiteral("connection")).toString() == QLatin1String("Connection Ready");
        return ready;
    };
    QVERIFY(waitFor([&] { return readyReports() > 0; }));
    // The one ready report is the new connection's: the client is ready when the page hears it.
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXIsConnected()")), QStringLiteral("true"));
    QTest::qWait(200);
    QCOMPARE(readyReports(), 1);
}

// Connecting elsewhere again and again, as an installer going from site to site: on every sign
// that the new connection is up (its ready report, or "connected" from VYXIsConnected, which a
// page polls), the page sends a request at once. Not one may be refused or lost: "connected"
// must never stand for the connection being replaced.
void ServerSlotsTest::connectingElsewhereManyTimesNeverRefusesTheFirstRequest() {
    SimServer other;
    QVERIFY(other.start());
    const int kConnects = 200;
    SdkRefusals refusals;
    m_page.eval(
        QStringLiteral(
            "window.stress = { ports: ['%1', '%2'], left: %3, problems: [], answers: 0, byReport: 0,"
            "  byPoll: 0, generations: [], waiting: false, done: false };"
            "stress.connect = function () {"
            "  stress.waiting = true;"
            "  vyxDesk.VYXConnect('127.0.0.1', stress.ports[stress.left % 2], 'admin', 'admin', "
            "'stress.report');"
            "  setTimeout(stress.poll, 0); };"
            "stress.report = function (o, generation) {"
            "  if (o.connection !== 'Connection Ready') return;"
            "  stress.generations.push(generation); stress.ready('byReport'); };"
            "stress.poll = function () {"
            "  if (!stress.waiting) return;"
            "  var g = Number(vyxDesk.VYXReadyGeneration());"
            "  if (g > 0 && stress.generations.indexOf(g) < 0)"
            "    stress.problems.push('connection ' + g + ' shown ready before its report reached the page');"
            "  if (vyxDesk.VYXIsConnected() === 'true') stress.ready('byPoll'); else "
            "setTimeout(stress.poll, 1); };"
            "stress.ready = function (by) {"
            "  if (!stress.waiting) return;"
            "  stress.waiting = false; stress[by]++;"
            "  if (vyxDesk.VYXQueryParametersUID() !== 'false')"
            "    stress.problems.push('connect ' + stress.left + ': the parameter list was refused');"
            "  vyxDesk.VYXDatabaseMD5('stress.md5'); };"
            "stress.md5 = function (text) {"
            "  if (!/^[0-9a-f]{32}$/.test(text)) stress.problems.push('connect ' + stress.left + ': "
            "' + text);"
            "  else stress.answers++;"
            "  if (--stress.left > 0) stress.connect(); else stress.done = true; };"
            "stress.connect();")
            .arg(m_sim->port())
            .arg(other.port())
            .arg(kConnects));
    // Each step is a connect, a ready and an answer: a step that never ends is a request that was
    // sent on a connection already being stopped, and whose answer cannot come.
    int left = kConnects;
    while (m_page.eval(QStringLiteral("stress.done")).toBool() == false) {
        const bool moved =
            waitFor([&] { return m_page.eval(QStringLiteral("stress.left")).toInt() != left; });
        QVERIFY2(moved, qPrintable(QStringLiteral("no answer to the request after connect %1 of %2; %3")
                                       .arg(kConnects - left + 1)
                                       .arg(kConnects)
                                       .arg(m_page.call(QStringLiteral("JSON.stringify(stress)")))));
        left = m_page.eval(QStringLiteral("stress.left")).toInt();
    }
    const QString summary = m_page.call(QStringLiteral("JSON.stringify(stress)"));
    QCOMPARE(m_page.call(QStringLiteral("JSON.stringify(stress.problems)")), QStringLiteral("[]"));
    QCOMPARE(m_page.eval(QStringLiteral("stress.answers")).toInt(), kConnects);
    QVERIFY2(refusals.count() == 0,
             qPrintable(
                 QStringLiteral("%1 requests refused by the client; %2").arg(refusals.count()).arg(summary)));
    // Every ready report names a later connection than the one before.
    const QJsonArray generations =
        QJsonDocument::fromJson(m_page.call(QStringLiteral("JSON.stringify(stress.generations)")).toUtf8())
            .array();
    for (int i = 1; i < generations.size(); ++i)
        QVERIFY2(generations[i].toDouble() > generations[i - 1].toDouble(), qPrintable(summary));
}

// A request refused while the page still believes it is connected means the page was misled:
// the bridge says so, naming the connection the page believes in and the client's.
void ServerSlotsTest::aRefusalWhileThePageBelievesItIsConnectedIsLogged() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QString generation = m_page.call(QStringLiteral("vyxDesk.VYXReadyGeneration()"));
    QVERIFY2(generation.toULongLong() > 0, qPrintable(generation));
    // The client stops behind the bridge's back; its reports are still queued when the page asks.
    m_page.js().serverConnector().Client().Stop();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^VYXQueryParametersUID refused as not connected "
                                                           "while the page believes connection %1 is ready; "
                                                           "the client is at connection %1 \\(not ready\\)$")
                                                .arg(generation)));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXQueryParametersUID()")), QStringLiteral("true"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXReadyGeneration()")), QStringLiteral("0"));
}

// The version goes into the vault beside each copy: it belongs to the connection it came from.
void ServerSlotsTest::serverVersionIsAskedOnEveryConnection() {
    const auto version = [&] { return m_page.call(QStringLiteral("vyxDesk.VYXServerVersion()")); };
    QVERIFY(m_page.connectTo(m_sim->port()));
    QVERIFY2(waitFor([&] { return version().startsWith(QLatin1String("vyxsim")); }), qPrintable(version()));
    m_page.call(QStringLiteral("vyxDesk.VYXConnect('127.0.0.1', '%1', 'admin', 'admin', %2)")
                    .arg(m_sim->port())
                    .arg(m_page.cb(QStringLiteral("conn"))));
    QCOMPARE(version(), QString());
    QVERIFY2(waitFor([&] { return version().startsWith(QLatin1String("vyxsim")); }), qPrintable(version()));
}

// What the page reads without a call (and a page behind a web channel keeps copies of) changes
// with the connection, and each change is signalled.
void ServerSlotsTest::publishedStateFollowsTheConnection() {
    JS &js = m_page.js();
    QSignalSpy ready(&js, &JS::readyGenerationChanged);
    QSignalSpy version(&js, &JS::serverVersionChanged);
    const auto published = [&](const char *name) {
        return m_page.call(QStringLiteral("String(vyxDesk.%1)").arg(QLatin1String(name)));
    };
    QCOMPARE(published("readyGeneration"), QStringLiteral("0"));
    QVERIFY(m_page.connectTo(m_sim->port()));
    QVERIFY(waitFor([&] { return published("readyGeneration") != QLatin1String("0"); }));
    QCOMPARE(published("readyGeneration"), m_page.call(QStringLiteral("vyxDesk.VYXReadyGeneration()")));
    QVERIFY(ready.count() >= 1);
    QVERIFY(waitFor([&] { return published("serverVersion").startsWith(QLatin1String("vyxsim")); }));
    QVERIFY(version.count() >= 1);
    const int readyChanges = ready.count();
    const int versionChanges = version.count();
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXDisconnect()")), QString());
    QCOMPARE(published("readyGeneration"), QStringLiteral("0"));
    QVERIFY(ready.count() > readyChanges);
    // a new connection starts without the old server's version
    QVERIFY(m_page.connectTo(m_sim->port()));
    QVERIFY(version.count() > versionChanges);
    // the start-up connection is published without a password, even when it has one
    QVERIFY(!published("startupConnection").contains(QLatin1String("password\"")));
    QCOMPARE(published("programVersion"), QCoreApplication::applicationVersion());
}

void ServerSlotsTest::connectionStateTextsAreDataInThePage() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.clear(QStringLiteral("conn"));

    // The monitor channel's reports are dropped; the command channel's arrive as they are.
    m_page.call(QStringLiteral("vyxDesk.VYXConnectionState('R', 'Connecting', 'Closed')"));
    const QString odd = QStringLiteral("it's \"odd\"\n\u2028</script>\\");
    m_page.call(QStringLiteral("vyxDesk.VYXConnectionState('C', %1, %1)").arg(jsString(odd)));
    QVERIFY(m_page.waitCalls(QStringLiteral("conn"), 1));
    QTest::qWait(200);
    const QList<QJsonObject> reports = m_page.objects(QStringLiteral("conn"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].value(QStringLiteral("connection")).toString(), odd);
    QCOMPARE(reports[0].value(QStringLiteral("state")).toString(), odd);
}

void ServerSlotsTest::disconnectEndsTheConnection() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.clear(QStringLiteral("conn"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXDisconnect()")), QString());
    // Not connected from the call on, while the channels close off the GUI thread.
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXIsConnected()")), QStringLiteral("false"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXQueryParametersUID()")), QStringLiteral("true"));
    // The page is told once both channels are closed.
    const QJsonObject closed{{QStringLiteral("connection"), QStringLiteral("Disconnected")},
                             {QStringLiteral("state"), QStringLiteral("Closed")}};
    QVERIFY(waitFor([&] { return m_page.objects(QStringLiteral("conn")).contains(closed); }));
    // A connect right after a disconnect is done in order: it ends connected.
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.call(
        QStringLiteral("vyxDesk.VYXDisconnect(); vyxDesk.VYXConnect('127.0.0.1', '%1', 'admin', 'admin', %2)")
            .arg(m_sim->port())
            .arg(m_page.cb(QStringLiteral("conn"))));
    QVERIFY(waitFor(
        [&] { return m_page.call(QStringLiteral("vyxDesk.VYXIsConnected()")) == QLatin1String("true"); }));
}

void ServerSlotsTest::notConnectedAnswers() {
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXIsConnected()")), QStringLiteral("false"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXUpload('x', 'cb.x')")), QStringLiteral("Not Ready"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXDownload('x', 'cb.x')")), QStringLiteral("Not Ready"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXQueryParametersUID()")), QStringLiteral("true"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXQueryParameterValue(100001)")), QStringLiteral("true"));
    QCOMPARE(m_page.eval(QStringLiteral("vyxDesk.VYXMessageSend('abc', 'cb.x')")).toBool(), false);
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXCopyFile('/nonexistent', 'x', 'cb.x')")), QString());

    // Every slot that answers later answers at once instead, saying it sent nothing.
    const QString refusal = QLatin1String(JS::kNotConnected);
    const QJsonObject refusalStatus{{QStringLiteral("status"), refusal}};
    const QJsonObject copyRefusal{{QStringLiteral("status"), QStringLiteral("error")},
                                  {QStringLiteral("info"), refusal}};
    m_page.call(
        QStringLiteral("vyxDesk.VYXCreateFolder('a', %1); vyxDesk.VYXDeleteFolder('a', %2);"
                       "vyxDesk.VYXDeleteFile('a', %3); vyxDesk.VYXDatabaseMD5(%4);"
                       "vyxDesk.VYXExecute('ls', %5); vyxDesk.VYXConsole('ls', %6);"
                       "vyxDesk.VYXGuardian('status', %7); vyxDesk.VYXCopyFile('/etc/hostname', 'h', %8);")
            .arg(m_page.cb(QStringLiteral("mkdir")), m_page.cb(QStringLiteral("rmdir")),
                 m_page.cb(QStringLiteral("rm")), m_page.cb(QStringLiteral("md5")),
                 m_page.cb(QStringLiteral("exec")), m_page.cb(QStringLiteral("console")),
                 m_page.cb(QStringLiteral("guardian")), m_page.cb(QStringLiteral("copy"))));
    for (const char *name : {"mkdir", "rmdir", "rm", "md5", "exec"}) {
        QVERIFY2(m_page.waitCalls(QLatin1String(name), 1), name);
        QCOMPARE(m_page.calls(QLatin1String(name)), QStringList{refusal});
    }
    for (const char *name : {"console", "guardian"}) {
        QVERIFY2(m_page.waitCalls(QLatin1String(name), 1), name);
        QCOMPARE(m_page.objects(QLatin1String(name)), QList<QJsonObject>{refusalStatus});
    }
    QVERIFY(m_page.waitCalls(QStringLiteral("copy"), 1));
    QCOMPARE(m_page.objects(QStringLiteral("copy")), QList<QJsonObject>{copyRefusal});
}

void ServerSlotsTest::heartBeatTimeOutRefusesNonsense() {
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXSetHeartBeatTimeOut('7000')")), QString());
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXGetHeartBeatTimeOut()")), QStringLiteral("7000"));
    // Each of these would make the connection flap: refused, with the reason, the old value stays.
    for (const char *bad : {"0", "-5", "soon", "", "12ms", "99999999999"}) {
        const QString answer =
            m_page.call(QStringLiteral("vyxDesk.VYXSetHeartBeatTimeOut('%1')").arg(QLatin1String(bad)));
        QVERIFY2(answer.startsWith(QStringLiteral("Heartbeat time-out refused")), bad);
        QVERIFY2(answer.contains(QStringLiteral("stays 7000 ms")), qPrintable(answer));
        QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXGetHeartBeatTimeOut()")), QStringLiteral("7000"));
    }
}

void ServerSlotsTest::parametersAreListedAndUpdatedLive() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXQueryParametersUID()")), QStringLiteral("false"));
    QString value;
    QVERIFY(m_page.waitParameter(QStringLiteral("100501"), QStringLiteral("Response"), &value));
    QVERIFY(!value.isEmpty());
    QVERIFY(m_page.waitParameter(QStringLiteral("100201"), QStringLiteral("Response"), &value));

    m_page.call(QStringLiteral("vyxDesk.sendParameterValue('100101', 'byte', '17')"));
    QVERIFY(m_page.waitParameter(QStringLiteral("100101"), QStringLiteral("Write"), &value));
    QCOMPARE(value, QStringLiteral("17"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXQueryParameterValue(100101)")), QStringLiteral("false"));
}

// The changes a server pushes reach the page merged per tick: the page gets fewer calls than
// changes, yet every change is counted and every parameter ends with its last value.
void ServerSlotsTest::aBurstLeavesTheLastValueOfEveryParameterInThePage() {
    m_sim.reset(new SimServer);
    QVERIFY(m_sim->start({QStringLiteral("--params-count"), QStringLiteral("3000"),
                          QStringLiteral("--live-rate"), QStringLiteral("max")}));
    // Changes are counted per parameter: the answer to the heartbeat's time-stamp query comes the
    // same way, as parameter 1010021, and is no change the simulator made.
    m_page.eval(QStringLiteral("window.live = { last: {}, changes: 0, byId: {}, calls: 0 };"
                               "QT.updateParameters = function (b) { live.calls++;"
                               "  for (var i = 0; i < b.length; i++) { var id = b[i].ParameterID;"
                               "    live.last[id] = b[i].value; live.changes += b[i].changes;"
                               "    live.byId[id] = (live.byId[id] || 0) + b[i].changes; } };"));
    // Time-stamp answers during the burst, however short it is.
    m_page.js().serverConnector().Client().SetHeartBeatPeriod(100);
    QVERIFY(m_page.connectTo(m_sim->port()));
    QVERIFY(waitFor([&] { return m_page.eval(QStringLiteral("live.changes")).toDouble() >= 50000; }, 120000));

    QHash<QString, QString> values;
    const qint64 sent = m_sim->stopLive(&values);
    QVERIFY(sent >= 50000);
    QCOMPARE(values.size(), 3000);
    m_page.eval(
        QStringLiteral("live.simulated = %1;")
            .arg(QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(values.keys())).toJson(QJsonDocument::Compact))));
    const QString simulatedChanges =
        QStringLiteral("live.simulated.reduce(function (sum, id) { return sum + (live.byId[id] || 0); }, 0)");
    QVERIFY2(waitFor([&] { return m_page.eval(simulatedChanges).toLongLong() >= sent; }),
             qPrintable(m_page.call(simulatedChanges + QStringLiteral(" + ' of ' + %1").arg(sent))));
    QTest::qWait(300);
    QCOMPARE(m_page.eval(simulatedChanges).toLongLong(), sent);
    QVERIFY(m_page.eval(QStringLiteral("live.calls * 10 < live.changes")).toBool());

    QJsonObject shown =
        QJsonDocument::fromJson(m_page.call(QStringLiteral("JSON.stringify(live.last)")).toUtf8()).object();
    shown.remove(QString::number(kvt::CmdQuerySystemTimeStamp));
    QCOMPARE(shown.size(), values.size());
    int wrong = 0;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (shown.value(it.key()).toString() != it.value() && ++wrong <= 5)
            qWarning().noquote() << "parameter" << it.key() << "shows" << shown.value(it.key()).toString()
                                 << "not" << it.value();
    }
    QCOMPARE(wrong, 0);
}

// A server that pushes changes as fast as the connection carries them, to a page that takes
// 25 ms for each call: the manager's memory stays put however many frames come.
void ServerSlotsTest::aFloodLeavesMemoryBounded() {
    m_sim.reset(new SimServer);
    QVERIFY(m_sim->start({QStringLiteral("--params-count"), QStringLiteral("5000"),
                          QStringLiteral("--live-rate"), QStringLiteral("max")}));
    m_page.eval(QStringLiteral(
        "window.live = { changes: 0 };"
        "QT.updateParameters = function (b) { var end = Date.now() + 25; while (Date.now() < end) {}"
        "  for (var i = 0; i < b.length; i++) live.changes += b[i].changes; };"));
    QVERIFY(m_page.connectTo(m_sim->port()));
    const auto framesSeen = [&] { return m_page.eval(QStringLiteral("live.changes")).toDouble(); };

    QVERIFY(waitFor([&] { return framesSeen() >= 200000; }, 240000));
    const qint64 before = residentBytes();
    const double from = framesSeen();
    QVERIFY(waitFor([&] { return framesSeen() >= from + 800000; }, 480000));
    const qint64 after = residentBytes();
    qInfo("RSS %.1f MB after %.0f frames, %.1f MB after %.0f", before / 1048576.0, from, after / 1048576.0,
          framesSeen());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps freed memory in its quarantine and free lists, so resident
    // memory there follows the peak of the flood rather than what is still held; the flood itself
    // still ran under its checks, and the plain build holds the bound.
    QSKIP("resident memory is not a measure of what is held under AddressSanitizer");
#endif
    QVERIFY2(after - before < 32 * 1048576,
             qPrintable(QStringLiteral("grew by %1 MB").arg((after - before) / 1048576.0)));
}

void ServerSlotsTest::sendParameterValueTypes() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    struct Case {
        const char *id, *type, *value, *expected;
    } cases[] = {
        {"100101", "byte", "300", "44"},
        {"100201", "float", "21.5", "21.5"},
        {"100301", "uint", "12345", "12345"},
        {"100501", "string", "Hall \"2\"", "Hall \"2\""},
    };
    for (const Case &c : cases) {
        m_page.clear(QStringLiteral("param"));
        m_page.call(
            QStringLiteral("vyxDesk.sendParameterValue('%1', '%2', %3)")
                .arg(QLatin1String(c.id), QLatin1String(c.type), jsString(QString::fromUtf8(c.value))));
        QString value;
        QVERIFY2(m_page.waitParameter(QLatin1String(c.id), QStringLiteral("Write"), &value), c.type);
        QCOMPARE(value, QString::fromUtf8(c.expected));
    }

    // "Float" is not a type: nothing goes out, so the next write seen is the marker's.
    m_page.clear(QStringLiteral("param"));
    m_page.call(QStringLiteral("vyxDesk.sendParameterValue('100201', 'Float', '30')"));
    m_page.call(QStringLiteral("vyxDesk.sendParameterValue('100102', 'byte', '5')"));
    QString value;
    QVERIFY(m_page.waitParameter(QStringLiteral("100102"), QStringLiteral("Write"), &value));
    QTest::qWait(300);
    for (const QJsonObject &u : m_page.objects(QStringLiteral("param")))
        QVERIFY(u.value(QStringLiteral("ParameterID")).toString() != QLatin1String("100201"));
}

void ServerSlotsTest::configurationDownloadAndUpload() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QString path = m_local.filePath(QStringLiteral("config.db"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXDownload(%1, %2)")
                             .arg(jsString(path), m_page.cb(QStringLiteral("down")))),
             QString());
    auto ended = [&](const QString &name) {
        return waitFor(
            [&] {
                const QList<QJsonObject> reports = m_page.objects(name);
                return !reports.isEmpty() &&
                       reports.last().value(QStringLiteral("IsEnd")).toString() == QLatin1String("true");
            },
            60000);
    };
    QVERIFY(ended(QStringLiteral("down")));
    const QJsonObject last = m_page.objects(QStringLiteral("down")).last();
    QCOMPARE(last.value(QStringLiteral("GetError")).toInt(-1), 0);
    QCOMPARE(last.value(QStringLiteral("GetPercentage")).toString(), QStringLiteral("100"));
    QVERIFY(last.contains(QStringLiteral("GetReceivedBytes")));
    QVERIFY(QFileInfo(path).size() > 0);

    // A changed configuration goes up; the page follows it in upload reports.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(patternBytes(1000));
    file.close();
    QCOMPARE(
        m_page.call(
            QStringLiteral("vyxDesk.VYXUpload(%1, %2)").arg(jsString(path), m_page.cb(QStringLiteral("up")))),
        QString());
    QVERIFY(ended(QStringLiteral("up")));
    const QJsonObject up = m_page.objects(QStringLiteral("up")).last();
    QVERIFY(up.contains(QStringLiteral("GetSentBytes")));
    QCOMPARE(up.value(QStringLiteral("GetError")).toInt(-1), 0);
    QCOMPARE(up.value(QStringLiteral("GetClientMd5File")).toString().toLower(),
             up.value(QStringLiteral("GetServerMd5File")).toString().toLower());

    // The server is still usable afterwards (the stop of its logic process was answered in turn).
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('echo after', %1)").arg(m_page.cb(QStringLiteral("c"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("c"), 1));
    QCOMPARE(m_page.objects(QStringLiteral("c"))[0].value(QStringLiteral("status")).toString(),
             QStringLiteral("after"));
}

void ServerSlotsTest::remoteCopy_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<qint64>>("copied");
    QTest::newRow("empty") << 0 << QList<qint64>{};
    QTest::newRow("one block") << 131072 << QList<qint64>{131072};
    QTest::newRow("300000 bytes") << 300000 << QList<qint64>{131072, 262144};
}

void ServerSlotsTest::remoteCopy() {
    QFETCH(int, size);
    QFETCH(QList<qint64>, copied);
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QByteArray bytes = patternBytes(size);
    const QString local = m_local.filePath(QStringLiteral("copy-%1.bin").arg(size));
    QVERIFY(writeFile(local, bytes));

    const QString ret = m_page.call(QStringLiteral("vyxDesk.VYXCopyFile(%1, 'copied.bin', %2)")
                                        .arg(jsString(local), m_page.cb(QStringLiteral("copy"))));
    QCOMPARE(QJsonDocument::fromJson(ret.toUtf8()).object(),
             QJsonObject({{QStringLiteral("status"), QStringLiteral("copy in progress")}}));
    QVERIFY(m_page.waitStatus(QStringLiteral("copy"), QStringLiteral("complete")));

    QList<QJsonObject> expected;
    for (qint64 c : copied)
        expected << QJsonObject({{QStringLiteral("status"), QStringLiteral("copy in progress")},
                                 {QStringLiteral("length"), size},
                                 {QStringLiteral("copied"), double(c)},
                                 {QStringLiteral("percent"), double(c) * 100.0 / size}});
    // The end status carries the local file's digest (the one compared), so the page need not hash
    // the file again.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    expected << QJsonObject({{QStringLiteral("status"), QStringLiteral("MD5 verify")}})
             << QJsonObject({{QStringLiteral("status"), QStringLiteral("complete")},
                             {QStringLiteral("md5"), md5},
                             {QStringLiteral("serverMd5"), md5}});
    QCOMPARE(m_page.objects(QStringLiteral("copy")), expected);

    QFile copy(m_sim->filesDir() + QStringLiteral("/copied.bin"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), bytes);
}

void ServerSlotsTest::remoteCopyOfAMissingFile() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXCopyFile('/nonexistent/file', 'x.bin', %1)")
                             .arg(m_page.cb(QStringLiteral("copy")))),
             QString());
    // The plug-in installation answers empty whatever happens.
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXInstallPlugin('/nonexistent/p.tar.gz', '', %1, %2)")
                             .arg(m_page.cb(QStringLiteral("copy")), m_page.cb(QStringLiteral("done")))),
             QString());
    QTest::qWait(500);
    QVERIFY(m_page.calls(QStringLiteral("copy")).isEmpty());
}

void ServerSlotsTest::md5MismatchIsReported() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QByteArray bytes = patternBytes(5000);
    const QString local = m_local.filePath(QStringLiteral("md5.bin"));
    QVERIFY(writeFile(local, bytes));
    m_page.call(QStringLiteral("vyxDesk.VYXCopyFile(%1, 'md5.bin', %2)")
                    .arg(jsString(local), m_page.cb(QStringLiteral("copy"))));
    QVERIFY(m_page.waitStatus(QStringLiteral("copy"), QStringLiteral("complete")));

    // A server answering another checksum, or the right one in upper case, is a mismatch.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    for (const QString &answer : {QStringLiteral("0123456789abcdef0123456789abcdef"), md5.toUpper()}) {
        m_page.clear(QStringLiteral("copy"));
        m_page.call(QStringLiteral("vyxDesk.VYXFileVerified(%1)").arg(jsString(answer)));
        QVERIFY(m_page.waitCalls(QStringLiteral("copy"), 1));
        QCOMPARE(m_page.objects(QStringLiteral("copy")),
                 QList<QJsonObject>{QJsonObject({{QStringLiteral("status"), QStringLiteral("MD5 Error")},
                                                 {QStringLiteral("md5"), md5},
                                                 {QStringLiteral("serverMd5"), answer}})});
    }
}

// The local file goes while the server creates its copy: the page hears why the copy ended, instead
// of waiting for a progress that cannot come.
void ServerSlotsTest::aCopyWhoseFileGoesEndsWithTheReason() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QString local = m_local.filePath(QStringLiteral("going.bin"));
    QVERIFY(writeFile(local, patternBytes(3000)));
    m_page.clear(QStringLiteral("copy"));
    QVERIFY(!m_page
                 .call(QStringLiteral("vyxDesk.VYXCopyFile(%1, 'going.bin', %2)")
                           .arg(jsString(local), m_page.cb(QStringLiteral("copy"))))
                 .isEmpty());
    // The server's answer to the create is still on its way: it is handled once this returns.
    QVERIFY(QFile::remove(local));
    QVERIFY(m_page.waitCalls(QStringLiteral("copy"), 1));
    QCOMPARE(m_page.objects(QStringLiteral("copy")),
             QList<QJsonObject>{
                 QJsonObject({{QStringLiteral("status"), QStringLiteral("error")},
                              {QStringLiteral("info"), QStringLiteral("the local file cannot be read")}})});
}

// Cancel stops the copy where it is: one answer says so, no block goes after it, and the journal
// records it as failed with the same words.
void ServerSlotsTest::aCancelledCopySendsNoMoreBlocks() {
    QTemporaryDir dir;
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.sqlite"))));
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QString local = m_local.filePath(QStringLiteral("cancelled.bin"));
    QVERIFY(writeFile(local, patternBytes(2 * 1024 * 1024)));
    m_page.clear(QStringLiteral("copy"));
    // Cancelled before the server's first answer is handled.
    m_page.call(QStringLiteral("vyxDesk.VYXCopyFile(%1, 'cancelled.bin', %2); vyxDesk.VYXCancelCopy();")
                    .arg(jsString(local), m_page.cb(QStringLiteral("copy"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("copy"), 1));
    QTest::qWait(500);
    const QJsonObject cancelled{{QStringLiteral("status"), QStringLiteral("error")},
                                {QStringLiteral("info"), QLatin1String(RemoteCopyService::kCancelled)}};
    QCOMPARE(m_page.objects(QStringLiteral("copy")), QList<QJsonObject>{cancelled});
    const QJsonObject record =
        journal.entries(JournalFilter{QString(), QStringLiteral("file-copy"), QDate(), QDate()})
            .at(0)
            .toObject();
    QCOMPARE(record.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    QCOMPARE(record.value(QStringLiteral("result")).toString(), QLatin1String(RemoteCopyService::kCancelled));
    // No block reached the server: its file is empty (or was never made).
    QCOMPARE(QFileInfo(m_sim->filesDir() + QStringLiteral("/cancelled.bin")).size(), qint64(0));
    // A second cancel, with nothing running, says nothing.
    m_page.call(QStringLiteral("vyxDesk.VYXCancelCopy()"));
    QTest::qWait(200);
    QCOMPARE(m_page.calls(QStringLiteral("copy")).size(), 1);
}

void ServerSlotsTest::foldersFilesAndDatabaseMd5() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.call(
        QStringLiteral("vyxDesk.VYXCreateFolder('made', %1)").arg(m_page.cb(QStringLiteral("folder"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("folder"), 1));
    QVERIFY(QFileInfo(m_sim->filesDir() + QStringLiteral("/made")).isDir());

    m_page.call(
        QStringLiteral("vyxDesk.VYXDeleteFolder('made', %1)").arg(m_page.cb(QStringLiteral("delfolder"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("delfolder"), 1));
    QVERIFY(!QFileInfo::exists(m_sim->filesDir() + QStringLiteral("/made")));

    QFile file(m_sim->filesDir() + QStringLiteral("/gone.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    m_page.call(
        QStringLiteral("vyxDesk.VYXDeleteFile('gone.txt', %1)").arg(m_page.cb(QStringLiteral("delfile"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("delfile"), 1));
    QVERIFY(!file.exists());

    m_page.call(QStringLiteral("vyxDesk.VYXDatabaseMD5(%1)").arg(m_page.cb(QStringLiteral("md5"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("md5"), 1));
    QVERIFY(QRegExp(QStringLiteral("[0-9a-fA-F]{32}")).exactMatch(m_page.calls(QStringLiteral("md5"))[0]));
}

// A page written for the published contract reads the folder and file callbacks' first argument
// as the server's info text; the whole result (err beside info) follows as the second argument.
void ServerSlotsTest::folderAndFileCallbacksGetTheInfoTextFirst() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    QFile kept(m_sim->filesDir() + QStringLiteral("/kept.txt"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    struct Case {
        const char *call;
        int err;
        const char *info; // the start of the server's info text
    };
    const Case cases[] = {
        {"VYXCreateFolder('made', %1)", 0, "Folder created"},
        {"VYXDeleteFolder('made', %1)", 0, "Folder deleted"},
        {"VYXDeleteFile('kept.txt', %1)", 0, "File deleted"},
        {"VYXDeleteFile('missing.txt', %1)", 1, "Can not delete file missing.txt"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("answer%1").arg(++n);
        m_page.call(QStringLiteral("vyxDesk.") + QLatin1String(c.call).arg(m_page.cbAll(name)));
        QVERIFY2(m_page.waitCalls(name, 1), c.call);
        const QJsonArray arguments = QJsonDocument::fromJson(m_page.calls(name).value(0).toUtf8()).array();
        QCOMPARE(arguments.size(), 2);
        QVERIFY2(arguments[0].isString(), c.call);
        QVERIFY2(arguments[0].toString().startsWith(QLatin1String(c.info)),
                 qPrintable(arguments[0].toString()));
        const QJsonObject whole = arguments[1].toObject();
        QCOMPARE(whole.value(QStringLiteral("err")).toInt(-1), c.err);
        QCOMPARE(whole.value(QStringLiteral("info")).toString(), arguments[0].toString());
    }
}

void ServerSlotsTest::answersReachOnlyTheirOwnRequest() {
    // The server never sends its first file-delete answer.
    SimServer lossy;
    QVERIFY(lossy.start({QStringLiteral("--drop-answer"), QStringLiteral("1010012")}));
    QVERIFY(m_page.connectTo(lossy.port()));
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(lossy.filesDir() + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    }
    // All sent before any answer can arrive; answers of every kind interleave.
    m_page.call(QStringLiteral("vyxDesk.VYXDeleteFile('a.txt', %1); vyxDesk.VYXDatabaseMD5(%2);"
                               "vyxDesk.VYXDeleteFile('b.txt', %3); vyxDesk.VYXCreateFolder('made', %4);"
                               "vyxDesk.VYXDeleteFile('missing.txt', %5);")
                    .arg(m_page.cbAll(QStringLiteral("a")), m_page.cb(QStringLiteral("md5")),
                         m_page.cbAll(QStringLiteral("b")), m_page.cbAll(QStringLiteral("mkdir")),
                         m_page.cbAll(QStringLiteral("missing"))));
    for (const char *name : {"md5", "b", "mkdir", "missing"})
        QVERIFY2(m_page.waitCalls(QLatin1String(name), 1), name);
    // A later delete gets its own answer, not the one the lost answer left over.
    m_page.call(QStringLiteral("vyxDesk.VYXDeleteFile('c.txt', %1)").arg(m_page.cbAll(QStringLiteral("c"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("c"), 1));
    // An answer that no request waits for goes nowhere.
    m_page.call(QStringLiteral("vyxDesk.VYXDatabaseMD5Done('stray');"));
    QTest::qWait(300);

    QVERIFY(m_page.calls(QStringLiteral("a")).isEmpty());
    QVERIFY(QRegExp(QStringLiteral("[0-9a-f]{32}")).exactMatch(m_page.calls(QStringLiteral("md5")).value(0)));
    QCOMPARE(m_page.calls(QStringLiteral("md5")).size(), 1);
    // Each result comes whole after the info text: the server's err beside its info.
    const auto result = [this](const char *name) {
        const QStringList calls = m_page.calls(QLatin1String(name));
        const QJsonObject whole = QJsonDocument::fromJson(calls.value(0).toUtf8()).array().at(1).toObject();
        return calls.size() == 1 ? QStringLiteral("%1 %2")
                                       .arg(whole.value(QStringLiteral("err")).toInt(-1))
                                       .arg(whole.value(QStringLiteral("info")).toString())
                                 : calls.join(QLatin1Char('|'));
    };
    QCOMPARE(result("b"), QStringLiteral("0 File deleted"));
    QCOMPARE(result("mkdir"), QStringLiteral("0 Folder created"));
    QVERIFY2(result("missing").startsWith(QStringLiteral("1 Can not delete file missing.txt")),
             qPrintable(result("missing")));
    QCOMPARE(result("c"), QStringLiteral("0 File deleted"));
}

void ServerSlotsTest::remoteCopyStopsAtTheFirstRefusal_data() {
    QTest::addColumn<QStringList>("serverFaults");
    QTest::addColumn<QString>("remoteName");
    QTest::addColumn<int>("progressReports");
    QTest::addColumn<QString>("reason");
    QTest::newRow("create refused") << QStringList() << QStringLiteral("../outside.bin") << 0
                                    << QStringLiteral("outside");
    QTest::newRow("short append") << QStringList{QStringLiteral("--file-limit"), QStringLiteral("200000")}
                                  << QStringLiteral("short.bin") << 1
                                  << QStringLiteral(
                                         "the server wrote 68928 of 131072 bytes at offset 131072");
}

void ServerSlotsTest::remoteCopyStopsAtTheFirstRefusal() {
    QFETCH(QStringList, serverFaults);
    QFETCH(QString, remoteName);
    QFETCH(int, progressReports);
    QFETCH(QString, reason);
    SimServer server;
    QVERIFY(server.start(serverFaults));
    QVERIFY(m_page.connectTo(server.port()));
    const QString local = m_local.filePath(QStringLiteral("refused.bin"));
    QVERIFY(writeFile(local, patternBytes(300000)));

    m_page.call(QStringLiteral("vyxDesk.VYXCopyFile(%1, %2, %3)")
                    .arg(jsString(local), jsString(remoteName), m_page.cb(QStringLiteral("copy"))));
    QVERIFY(m_page.waitStatus(QStringLiteral("copy"), QStringLiteral("error")));
    QTest::qWait(300);
    const QList<QJsonObject> reports = m_page.objects(QStringLiteral("copy"));
    QCOMPARE(reports.size(), progressReports + 1);
    for (int i = 0; i < progressReports; ++i)
        QCOMPARE(reports[i].value(QStringLiteral("status")).toString(), QStringLiteral("copy in progress"));
    QVERIFY2(reports.last().value(QStringLiteral("info")).toString().contains(reason),
             qPrintable(reports.last().value(QStringLiteral("info")).toString()));
    // Nothing was sent after the refusal: the short file stays at the limit.
    if (progressReports)
        QCOMPARE(QFileInfo(server.filesDir() + QLatin1Char('/') + remoteName).size(), qint64(200000));
}

void ServerSlotsTest::lostConnectionAnswersWaitingRequests() {
    // The database MD5 is never answered, so the request still waits when the server dies.
    SimServer server;
    QVERIFY(server.start({QStringLiteral("--drop-answer"), QStringLiteral("1010007")}));
    QVERIFY(m_page.connectTo(server.port()));
    m_page.call(QStringLiteral("vyxDesk.VYXDatabaseMD5(%1)").arg(m_page.cb(QStringLiteral("md5"))));
    QTest::qWait(300);
    QVERIFY(m_page.calls(QStringLiteral("md5")).isEmpty());
    server.kill();
    QVERIFY(m_page.waitCalls(QStringLiteral("md5"), 1));
    QCOMPARE(m_page.calls(QStringLiteral("md5")), QStringList{QLatin1String(JS::kConnectionLost)});
}

void ServerSlotsTest::consoleGuardianAndExecuteReplies() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('echo hello world', %1)")
                    .arg(m_page.cb(QStringLiteral("console"))));
    m_page.call(
        QStringLiteral("vyxDesk.VYXGuardian('restart', %1)").arg(m_page.cb(QStringLiteral("guardian"))));
    QCOMPARE(
        m_page.call(
            QStringLiteral("vyxDesk.VYXExecute('echo done', %1)").arg(m_page.cb(QStringLiteral("exec")))),
        QString());
    QVERIFY(m_page.waitCalls(QStringLiteral("exec"), 1));
    QVERIFY(m_page.waitCalls(QStringLiteral("console"), 1));
    QVERIFY(m_page.waitCalls(QStringLiteral("guardian"), 1));
    QCOMPARE(m_page.objects(QStringLiteral("console")),
             QList<QJsonObject>{QJsonObject({{QStringLiteral("status"), QStringLiteral("hello world")}})});
    QCOMPARE(m_page.objects(QStringLiteral("guardian")),
             QList<QJsonObject>{
                 QJsonObject({{QStringLiteral("status"), QStringLiteral("guardian: restart: ok")}})});
    // The execute callback gets the info text itself.
    QCOMPARE(m_page.calls(QStringLiteral("exec")), QStringList{QStringLiteral("done")});

    // Answers of command lines nobody reads do not reach any callback.
    m_page.call(QStringLiteral("vyxDesk.VYXStartKNXGateway()"));
    m_page.call(QStringLiteral("vyxDesk.VYXStopKNXGateway()"));
    m_page.call(
        QStringLiteral("vyxDesk.VYXConsole('echo last', %1)").arg(m_page.cb(QStringLiteral("console"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("console"), 2));
    QTest::qWait(300);
    QCOMPARE(m_page.objects(QStringLiteral("console")).last().value(QStringLiteral("status")).toString(),
             QStringLiteral("last"));
    QCOMPARE(m_page.calls(QStringLiteral("console")).size(), 2);
    QCOMPARE(m_page.calls(QStringLiteral("guardian")).size(), 1);
    QCOMPARE(m_page.calls(QStringLiteral("exec")).size(), 1);
}

void ServerSlotsTest::twoCommandLinesAreEachAnsweredOnceToTheirOwnCallback() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    // Both go out before the first answer can arrive (one script, one GUI turn).
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('echo one', %1); vyxDesk.VYXConsole('echo two', %2);"
                               "vyxDesk.VYXGuardian('status', %3); vyxDesk.VYXConsole('echo one', %4);")
                    .arg(m_page.cb(QStringLiteral("a")), m_page.cb(QStringLiteral("b")),
                         m_page.cb(QStringLiteral("g")), m_page.cb(QStringLiteral("d"))));
    for (const char *name : {"a", "b", "g", "d"})
        QVERIFY(m_page.waitCalls(QLatin1String(name), 1));
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('echo marker', %1)").arg(m_page.cb(QStringLiteral("m"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("m"), 1));
    QTest::qWait(200);
    auto status = [](const QString &s) {
        return QList<QJsonObject>{QJsonObject({{QStringLiteral("status"), s}})};
    };
    QCOMPARE(m_page.objects(QStringLiteral("a")), status(QStringLiteral("one")));
    QCOMPARE(m_page.objects(QStringLiteral("b")), status(QStringLiteral("two")));
    QCOMPARE(m_page.objects(QStringLiteral("g")), status(QStringLiteral("guardian: status: ok")));
    QCOMPARE(m_page.objects(QStringLiteral("d")), status(QStringLiteral("one")));
}

void ServerSlotsTest::serverTextsNeverRunAsScript() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QString evil =
        QStringLiteral("\"); window.pwned = 1; (\"\n')+(window.pwned=2)+('\u2028</script>\\");
    QFile file(m_sim->filesDir() + QStringLiteral("/evil.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(evil.toUtf8());
    file.close();
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('cat evil.txt', %1)").arg(m_page.cb(QStringLiteral("c"))));
    m_page.call(QStringLiteral("vyxDesk.VYXExecute('cat evil.txt', %1)").arg(m_page.cb(QStringLiteral("e"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("c"), 1));
    QVERIFY(m_page.waitCalls(QStringLiteral("e"), 1));
    QCOMPARE(m_page.objects(QStringLiteral("c"))[0].value(QStringLiteral("status")).toString(), evil);
    QCOMPARE(m_page.calls(QStringLiteral("e"))[0], evil);

    // The page's own done slots, a message and a Zephron text take the same way.
    m_page.call(QStringLiteral("vyxDesk.VYXMessageSend('x1|a', %1)").arg(m_page.cb(QStringLiteral("msg"))));
    m_page.call(QStringLiteral("vyxDesk.VYXMessageReceive(%1)").arg(jsString(QStringLiteral("x1|") + evil)));
    m_page.call(QStringLiteral("vyxDesk.VYXZephronMessage(%1)").arg(jsString(evil)));
    m_page.call(QStringLiteral("vyxDesk.VYXManagerDebug(%1)").arg(jsString(evil)));
    QVERIFY(m_page.waitCalls(QStringLiteral("msg"), 1));
    QVERIFY(m_page.waitCalls(QStringLiteral("zephron"), 1));
    QVERIFY(m_page.waitCalls(QStringLiteral("debug"), 1));
    QCOMPARE(m_page.calls(QStringLiteral("msg"))[0], QStringLiteral("x1|") + evil);
    QCOMPARE(m_page.calls(QStringLiteral("zephron"))[0],
             QString(evil).replace(QLatin1Char('"'), QStringLiteral("|||")));
    QCOMPARE(m_page.calls(QStringLiteral("debug"))[0], evil);
    QVERIFY(m_page.eval(QStringLiteral("typeof window.pwned")).toString() == QLatin1String("undefined"));
}

void ServerSlotsTest::pluginInstallationStepsInOrder() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    const QString archive = m_local.filePath(QStringLiteral("plugin-src.tar.gz"));
    QVERIFY(writeFile(archive, patternBytes(140000)));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXInstallPlugin(%1, 'ignored', %2, %3)")
                             .arg(jsString(archive), m_page.cb(QStringLiteral("status")),
                                  m_page.cb(QStringLiteral("done")))),
             QString());
    QVERIFY(m_page.waitStatus(QStringLiteral("status"), QStringLiteral("complete")));
    QVERIFY(QFileInfo::exists(m_sim->filesDir() + QStringLiteral("/plugin.tar.gz")));

    // The page unpacks the archive itself, then reports it.
    m_page.call(QStringLiteral("vyxDesk.VYXExecute('tar -xzf plugin.tar.gz', %1)")
                    .arg(m_page.cb(QStringLiteral("tar"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("tar"), 1));
    m_page.call(QStringLiteral("vyxDesk.VYXPluginExtracted('')"));
    QVERIFY(m_page.waitCalls(QStringLiteral("done"), 1));
    QVERIFY(m_page.waitStatus(QStringLiteral("status"), QStringLiteral("restarting logic")));

    QStringList statuses;
    for (const QJsonObject &o : m_page.objects(QStringLiteral("status")))
        statuses << o.value(QStringLiteral("status")).toString();
    QCOMPARE(statuses, (QStringList{QStringLiteral("copy in progress"), QStringLiteral("MD5 verify"),
                                    QStringLiteral("complete"), QStringLiteral("files done"),
                                    QStringLiteral("restarting logic")}));
    QCOMPARE(
        m_page.objects(QStringLiteral("done")),
        QList<QJsonObject>{QJsonObject({{QStringLiteral("status"), QStringLiteral("install complete")}})});
    // The archive was removed after the ownership change, both answered in turn.
    QVERIFY(
        waitFor([&] { return !QFileInfo::exists(m_sim->filesDir() + QStringLiteral("/plugin.tar.gz")); }));
}

void ServerSlotsTest::broadcastMessagesBetweenTwoBridges() {
    Page other;
    QVERIFY(other.open());
    QVERIFY(m_page.connectTo(m_sim->port()));
    QVERIFY(other.connectTo(m_sim->port()));

    // Each side registers a callback for the emitter "room" by sending under it.
    QVERIFY(
        other.eval(QStringLiteral("vyxDesk.VYXMessageSend('room', %1)").arg(other.cb(QStringLiteral("msg"))))
            .toBool());
    const QString text = QStringLiteral("room|hello \"there\"\nsecond line");
    QVERIFY(m_page
                .eval(QStringLiteral("vyxDesk.VYXMessageSend(%1, %2)")
                          .arg(jsString(text), m_page.cb(QStringLiteral("msg"))))
                .toBool());
    QVERIFY(other.waitCalls(QStringLiteral("msg"), 1));
    QCOMPARE(other.calls(QStringLiteral("msg")), QStringList{text});
    QVERIFY(m_page.waitCalls(QStringLiteral("msg"), 1));
    QCOMPARE(m_page.calls(QStringLiteral("msg")), QStringList{QStringLiteral("room")});
}

void ServerSlotsTest::logMessagesGoToLogWindows() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    kvt::kvtOlmoTcpClientVyx sender;
    QCOMPARE(sender.Start("127.0.0.1", m_sim->port(), "admin", "admin"), 0);
    QVERIFY(waitFor([&] { return sender.IsReady(); }));
    auto logMessage = [](const QString &paramId, const QString &msg) {
        const QJsonObject o{{QStringLiteral("sender"), QStringLiteral("test")},
                            {QStringLiteral("paramId"), paramId},
                            {QStringLiteral("msg"), msg}};
        // The client wraps the text in its <message> element itself.
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    };

    // No log window: the message reaches the page as a parameter update.
    sender.SendBroadcastMessage(logMessage(QStringLiteral("7"), QStringLiteral("first")), 1);
    QString value;
    QVERIFY(m_page.waitParameter(QStringLiteral("1010022"), QStringLiteral("Write"), &value));
    QVERIFY(value.contains(QStringLiteral("first")));

    // With a log window for every sender, it goes there instead.
    m_page.call(QStringLiteral("vyxDesk.LogWindow('*', 'log')"));
    QMLLogClass *log = m_page.js().openLogWindows().value(QStringLiteral("*"));
    QVERIFY(log);
    m_page.clear(QStringLiteral("param"));
    sender.SendBroadcastMessage(logMessage(QStringLiteral("7"), QStringLiteral("second")), 1);
    QVERIFY2(waitFor([&] { return logTextOf(log).contains(QStringLiteral("] [7] second\n")); }),
             qPrintable(logTextOf(log) + QStringLiteral(" / page: ") +
                        m_page.calls(QStringLiteral("param")).join(QLatin1Char(' '))));
    // A later parameter write still reaches the page, and the log message did not.
    m_page.call(QStringLiteral("vyxDesk.sendParameterValue('100102', 'byte', '9')"));
    QVERIFY(m_page.waitParameter(QStringLiteral("100102"), QStringLiteral("Write"), &value));
    for (const QJsonObject &u : m_page.objects(QStringLiteral("param")))
        QVERIFY(u.value(QStringLiteral("ParameterID")).toString() != QLatin1String("1010022"));
    sender.Stop();
}

void ServerSlotsTest::zephronRoundTrip() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.call(QStringLiteral("vyxDesk.VYXZephronCommand('say \"hi\"')"));
    QVERIFY(m_page.waitCalls(QStringLiteral("zephron"), 1));
    QCOMPARE(m_page.calls(QStringLiteral("zephron"))[0], QStringLiteral("ok: say |||hi|||"));

    // Bus debug on ("TRUE" in any letter case): the server's bus telegrams reach the page too.
    m_page.call(QStringLiteral("vyxDesk.VYXEnableBusDebug('TRUE')"));
    QVERIFY(waitFor([&] {
        for (const QString &text : m_page.calls(QStringLiteral("zephron")))
            if (text.startsWith(QLatin1String("bus: ")))
                return true;
        return false;
    }));
    m_page.call(QStringLiteral("vyxDesk.VYXEnableBusDebug('yes')"));
}

void ServerSlotsTest::silentServerIsReconnected() {
    // A server that stops answering after a few command frames.
    SimServer silent;
    QVERIFY(silent.start({QStringLiteral("--silent-after"), QStringLiteral("3")}));
    QVERIFY(m_page.connectTo(silent.port()));
    m_page.call(QStringLiteral("vyxDesk.VYXSetHeartBeatTimeOut('1000')"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXGetHeartBeatTimeOut()")), QStringLiteral("1000"));
    auto readyCount = [&] {
        int n = 0;
        for (const QJsonObject &o : m_page.objects(QStringLiteral("conn")))
            n += o.value(QStringLiteral("connection")).toString() == QLatin1String("Connection Ready");
        return n;
    };
    QCOMPARE(readyCount(), 1);
    // The heartbeat notices the silence and rebuilds both connections.
    QVERIFY(waitFor([&] { return readyCount() >= 2; }, 90000));
}

void ServerSlotsTest::bridgeDestroyedWhileConnected() {
    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('echo late', 'cb.late')"));
    m_page.call(QStringLiteral("vyxDesk.VYXQueryParametersUID()"));
    m_page.close();
    // Answers still travelling find no bridge; a new bridge connects as before.
    QTest::qWait(300);
    QVERIFY(m_page.open());
    QVERIFY(m_page.connectTo(m_sim->port()));
}

// Every slot that changes the server leaves an intent and its result in the journal, with the
// server, the user and the arguments, and never the password or a file's contents.
void ServerSlotsTest::journalRecordsEveryChange() {
    SimServer server;
    QVERIFY(server.start({QStringLiteral("--password"), QStringLiteral("pw-Secret-42")}));
    QTemporaryDir dir;
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.sqlite"))));
    QVERIFY(m_page.connectTo(server.port(), QStringLiteral("pw-Secret-42")));
    m_page.call(QStringLiteral("vyxDesk.journalSetSite('Office')"));

    const QString local = m_local.filePath(QStringLiteral("journal-copy.txt"));
    QVERIFY(writeFile(local, "FILE-CONTENT-MARKER\n"));
    const QString backup = m_local.filePath(QStringLiteral("journal-backup.db"));

    m_page.call(QStringLiteral("vyxDesk.VYXCreateFolder('jdir', %1)").arg(m_page.cb(QStringLiteral("mk"))));
    m_page.call(QStringLiteral("vyxDesk.sendParameterValue('100001', 'byte', '1')"));
    m_page.call(QStringLiteral("vyxDesk.VYXCopyFile(%1, 'jdir/copy.txt', %2)")
                    .arg(jsString(local), m_page.cb(QStringLiteral("copy"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("mk"), 1));
    QVERIFY(m_page.waitStatus(QStringLiteral("copy"), QStringLiteral("complete")));
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('cat jdir/copy.txt', %1)")
                    .arg(m_page.cb(QStringLiteral("console"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("console"), 1));
    QVERIFY(m_page.calls(QStringLiteral("console")).first().contains(QStringLiteral("FILE-CONTENT-MARKER")));
    m_page.call(
        QStringLiteral("vyxDesk.VYXDeleteFile('jdir/missing.txt', %1)").arg(m_page.cb(QStringLiteral("rm"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("rm"), 1));
    m_page.call(QStringLiteral("vyxDesk.VYXStartKNXGateway()"));
    m_page.call(QStringLiteral("vyxDesk.VYXZephronCommand('status')"));
    // The gateway's answer has no callback: its record shows when it came. (An answer that arrives
    // during a configuration transfer is taken by the transfer, so the download waits for it.)
    QVERIFY(waitFor([&] {
        return journal.entries(JournalFilter{QString(), QStringLiteral("gateway-start"), QDate(), QDate()})
                   .at(0)
                   .toObject()
                   .value(QStringLiteral("outcome"))
                   .toString() != QLatin1String("pending");
    }));
    m_page.call(QStringLiteral("vyxDesk.VYXDownload(%1, %2)")
                    .arg(jsString(backup), m_page.cb(QStringLiteral("down"))));
    QVERIFY(waitFor(
        [&] {
            const QList<QJsonObject> reports = m_page.objects(QStringLiteral("down"));
            return !reports.isEmpty() &&
                   reports.last().value(QStringLiteral("IsEnd")).toString() == QLatin1String("true");
        },
        60000));
    // Reads are not changes: nothing is recorded for them.
    m_page.call(QStringLiteral("vyxDesk.VYXDatabaseMD5(%1)").arg(m_page.cb(QStringLiteral("md5"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("md5"), 1));

    // Every answer has come: nothing waits any more (the gateway's answer last among the lines).
    QStringList got;
    QVERIFY2(waitFor([&] {
                 got.clear();
                 const QJsonArray entries = journal.entries();
                 for (int i = entries.size() - 1; i >= 0; --i) {
                     const QJsonObject e = entries.at(i).toObject();
                     got << e.value(QStringLiteral("kind")).toString() + QLatin1Char(':') +
                                e.value(QStringLiteral("outcome")).toString();
                 }
                 return !got.join(QLatin1Char(' ')).contains(QStringLiteral("pending"));
             }),
             qPrintable(got.join(QLatin1Char(' '))));
    QCOMPARE(got,
             (QStringList{QStringLiteral("folder-create:succeeded"), QStringLiteral("parameter-write:sent"),
                          QStringLiteral("file-copy:succeeded"), QStringLiteral("command-line:succeeded"),
                          QStringLiteral("file-delete:failed"), QStringLiteral("gateway-start:succeeded"),
                          QStringLiteral("zephron-command:sent"), QStringLiteral("backup:succeeded")}));
    const QJsonArray entries = journal.entries();
    for (const QJsonValue &v : entries) {
        const QJsonObject e = v.toObject();
        QCOMPARE(e.value(QStringLiteral("site")).toString(), QStringLiteral("Office"));
        QCOMPARE(e.value(QStringLiteral("address")).toString(),
                 QStringLiteral("127.0.0.1:%1").arg(server.port()));
        QCOMPARE(e.value(QStringLiteral("user")).toString(), QStringLiteral("admin"));
    }
    const QJsonObject copy =
        entries.at(entries.size() - 3).toObject().value(QStringLiteral("arguments")).toObject();
    QCOMPARE(copy.value(QStringLiteral("local")).toString(), local);
    QCOMPARE(copy.value(QStringLiteral("server")).toString(), QStringLiteral("jdir/copy.txt"));
    QVERIFY(
        entries.at(0).toObject().value(QStringLiteral("result")).toString().contains(QStringLiteral("MD5")));

    // The page reads the same records back, filtered.
    const QJsonObject page =
        QJsonDocument::fromJson(
            m_page.call(QStringLiteral("vyxDesk.journalEntries('{\"kind\":\"backup\",\"site\":\"Office\"}')"))
                .toUtf8())
            .object();
    QCOMPARE(page.value(QStringLiteral("entries")).toArray().size(), 1);
    QCOMPARE(page.value(QStringLiteral("sites")).toArray(), QJsonArray{QStringLiteral("Office")});

    for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY2(!bytes.contains("pw-Secret-42"), qPrintable(name));
        QVERIFY2(!bytes.contains("FILE-CONTENT-MARKER"), qPrintable(name));
    }
}

// A connection lost while an answer is still due leaves that change's outcome unknown.
void ServerSlotsTest::journalLeavesLostAnswersUnknown() {
    SimServer silent;
    QVERIFY(silent.start({QStringLiteral("--drop-answer"), QStringLiteral("1010011")}));
    QTemporaryDir dir;
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.sqlite"))));
    QVERIFY(m_page.connectTo(silent.port()));
    m_page.call(QStringLiteral("vyxDesk.VYXCreateFolder('never', %1)").arg(m_page.cb(QStringLiteral("mk"))));
    QCOMPARE(journal.entries().at(0).toObject().value(QStringLiteral("outcome")).toString(),
             QStringLiteral("pending"));
    silent.kill();
    QVERIFY(m_page.waitCalls(QStringLiteral("mk"), 1));
    const QJsonObject lost = journal.entries().at(0).toObject();
    QCOMPARE(lost.value(QStringLiteral("kind")).toString(), QStringLiteral("folder-create"));
    QCOMPARE(lost.value(QStringLiteral("outcome")).toString(), QStringLiteral("unknown"));
    QCOMPARE(lost.value(QStringLiteral("result")).toString(), QLatin1String(JS::kConnectionLost));
}

// A journal that cannot be written is told to the page, every time; the change still goes out.
void ServerSlotsTest::journalWriteFailureReachesThePage() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(!journal.open(dir.filePath(QStringLiteral("blocked/vyxdesk/journal.sqlite"))));
    // The page asks to be told: an error already there is told at once.
    m_page.call(QStringLiteral("vyxDesk.journalWatch(%1)").arg(m_page.cb(QStringLiteral("jfail"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("jfail"), 1));
    QVERIFY(m_page.calls(QStringLiteral("jfail")).first().contains(QStringLiteral("blocked/vyxdesk")));

    QVERIFY(m_page.connectTo(m_sim->port()));
    m_page.call(
        QStringLiteral("vyxDesk.VYXCreateFolder('unjournaled', %1)").arg(m_page.cb(QStringLiteral("mk"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("jfail"), 2));
    QVERIFY(m_page.waitCalls(QStringLiteral("mk"), 1));
    QVERIFY(QFileInfo(m_sim->filesDir() + QStringLiteral("/unjournaled")).isDir());
    const QJsonObject answer =
        QJsonDocument::fromJson(m_page.call(QStringLiteral("vyxDesk.journalEntries('{}')")).toUtf8())
            .object();
    QVERIFY(answer.value(QStringLiteral("error")).toString().contains(QStringLiteral("blocked/vyxdesk")));
}

// The view lists the newest records; the export writes every one that matches, and says how many.
void ServerSlotsTest::journalExportWritesEveryRecord() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal.sqlite"));
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(path));
    const int total = 5004;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        for (int n = 1; n <= total; ++n) {
            q.prepare(QLatin1String(vyxjournal::kInsertIntent));
            for (const QVariant &v : QVariantList{"earlier", "2026-12-01T10:00:00.000Z", "vyxctl", "Office",
                                                  "127.0.0.1:18000", "admin", "backup", "{}"})
                q.addBindValue(v);
            QVERIFY(q.exec());
        }
        QVERIFY(q.exec(QStringLiteral("COMMIT")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    const QString csv = dir.filePath(QStringLiteral("all.csv"));
    const QJsonObject answer =
        QJsonDocument::fromJson(
            m_page.call(QStringLiteral("vyxDesk.journalExport('csv', '{}', %1)").arg(jsString(csv))).toUtf8())
            .object();
    QCOMPARE(answer.value(QStringLiteral("count")).toInt(), total);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), total + 1);
}

namespace {

QString fileText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The lines of the simulator's log that matter for a restore, in order: the checks, the logic
// stop, the blocks.
QStringList restoreSteps(const QString &log) {
    QStringList steps;
    for (const QString &line : fileText(log).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral(": database MD5")))
            steps << QStringLiteral("md5");
        else if (line.contains(QStringLiteral(": database maximum size")))
            steps << QStringLiteral("max size");
        else if (line.contains(QStringLiteral("command line \"kill $(pidof mono)\"")))
            steps << QStringLiteral("stop logic");
        else if (line.contains(QStringLiteral(": append ")) && !steps.endsWith(QStringLiteral("append")))
            steps << QStringLiteral("append");
        else if (line.contains(QStringLiteral(": change database from")))
            steps << QStringLiteral("change");
    }
    return steps;
}

} // namespace

void ServerSlotsTest::aRestoreStopsTheLogicOnlyJustBeforeItsFirstBlock_data() {
    QTest::addColumn<QString>("file");    // "same", "other", "missing" or "empty"
    QTest::addColumn<QStringList>("sim"); // extra simulator options
    QTest::addColumn<QString>("info");    // what the end record says
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("the server has it")
        << "same" << QStringList() << "Same, upload not necessary" << QStringList{"md5", "max size"};
    QTest::newRow("too big") << "other" << QStringList{"--db-max-size", "4096"}
                             << "Configuration file is too big" << QStringList{"md5", "max size"};
    QTest::newRow("unreadable") << "missing" << QStringList() << "The upload did not start: Can not read file"
                                << QStringList();
    QTest::newRow("empty") << "empty" << QStringList()
                           << "The upload did not start: Configuration file is empty" << QStringList();
    // The one deliberate change of order: the stop comes just before the first block, not first.
    QTest::newRow("restored") << "other" << QStringList() << "Database changed"
                              << QStringList{"md5", "max size", "stop logic", "append", "change"};
}

// The logic is stopped only once the upload is sure to send its blocks.
void ServerSlotsTest::aRestoreStopsTheLogicOnlyJustBeforeItsFirstBlock() {
    QFETCH(QString, file);
    QFETCH(QStringList, sim);
    QFETCH(QString, info);
    QFETCH(QStringList, steps);
    SimServer server;
    const QString log = m_local.filePath(QStringLiteral("restore-%1.log").arg(QTest::currentDataTag()));
    QVERIFY(server.start(sim, log));
    QTemporaryDir dir;
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.sqlite"))));
    QVERIFY(m_page.connectTo(server.port()));
    const QString path = m_local.filePath(QStringLiteral("restore-%1.db").arg(QTest::currentDataTag()));
    QFile::remove(path);
    if (file == QLatin1String("same"))
        QVERIFY(QFile::copy(server.databasePath(), path));
    else if (file == QLatin1String("other"))
        QVERIFY(writeFile(path, patternBytes(65536)));
    else if (file == QLatin1String("empty"))
        QVERIFY(writeFile(path, QByteArray()));
    const QString cb = m_page.cb(QStringLiteral("restore"));
    QCOMPARE(m_page.call(QStringLiteral("vyxDesk.VYXUpload(%1, %2)").arg(jsString(path), cb)), QString());
    QVERIFY(waitFor([&] {
        const QList<QJsonObject> reports = m_page.objects(QStringLiteral("restore"));
        return !reports.isEmpty() &&
               reports.last().value(QStringLiteral("IsEnd")).toString() == QLatin1String("true");
    }));
    const QJsonObject end = m_page.objects(QStringLiteral("restore")).last();
    QVERIFY2(end.value(QStringLiteral("GetInfo")).toString().contains(info),
             qPrintable(end.value(QStringLiteral("GetInfo")).toString()));
    QVERIFY(!end.contains(QStringLiteral("LogicStopped")));
    // Any answer still on its way has come: a command line goes in turn.
    m_page.call(QStringLiteral("vyxDesk.VYXConsole('echo done', %1)").arg(m_page.cb(QStringLiteral("done"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("done"), 1));
    QCOMPARE(restoreSteps(log), steps);
    // The journal holds the stop when it was sent, and never otherwise.
    QStringList kinds;
    for (const QJsonValue &v : journal.entries())
        kinds.prepend(v.toObject().value(QStringLiteral("kind")).toString() + QLatin1Char(':') +
                      v.toObject().value(QStringLiteral("outcome")).toString());
    const bool stopped = steps.contains(QStringLiteral("stop logic"));
    QCOMPARE(kinds,
             (QStringList{QStringLiteral("configuration-upload:") +
                          (info == QLatin1String("Database changed") || info.startsWith(QLatin1String("Same"))
                               ? QStringLiteral("succeeded")
                               : QStringLiteral("failed"))} +
              (stopped ? QStringList{QStringLiteral("command-line:sent")} : QStringList()) +
              QStringList{QStringLiteral("command-line:succeeded")}));
}

// The server takes the blocks and writes nothing past its first kilobyte: the upload ends after
// the logic was stopped. The page is told so, and one call starts the logic again; the journal
// records the stop and the start.
void ServerSlotsTest::aRestoreThatFailsAfterTheStopOffersToStartTheLogic() {
    SimServer server;
    const QString log = m_local.filePath(QStringLiteral("restore-fails.log"));
    QVERIFY(server.start({QStringLiteral("--file-limit"), QStringLiteral("1000")}, log));
    QTemporaryDir dir;
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.sqlite"))));
    QVERIFY(m_page.connectTo(server.port()));
    const QString path = m_local.filePath(QStringLiteral("restore-fails.db"));
    QVERIFY(writeFile(path, patternBytes(65536)));
    m_page.call(
        QStringLiteral("vyxDesk.VYXUpload(%1, %2)").arg(jsString(path), m_page.cb(QStringLiteral("up"))));
    QVERIFY(waitFor([&] {
        const QList<QJsonObject> reports = m_page.objects(QStringLiteral("up"));
        return !reports.isEmpty() &&
               reports.last().value(QStringLiteral("IsEnd")).toString() == QLatin1String("true");
    }));
    const QJsonObject end = m_page.objects(QStringLiteral("up")).last();
    QCOMPARE(end.value(QStringLiteral("GetInfo")).toString(),
             QStringLiteral(
                 "The server wrote nothing of 5 blocks in a row: the upload stopped at 1000 of 65536 bytes"));
    QCOMPARE(end.value(QStringLiteral("LogicStopped")).toString(), QStringLiteral("true"));

    m_page.call(QStringLiteral("vyxDesk.VYXStartLogic(%1)").arg(m_page.cb(QStringLiteral("start"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("start"), 1));
    QCOMPARE(m_page.objects(QStringLiteral("start")).first().value(QStringLiteral("status")).toString(),
             QStringLiteral("guardian: start logic: ok"));
    QVERIFY(fileText(log).contains(
        QStringLiteral("command line \"/nalrio/bin/nalrio_guardian start logic\" -> 0")));

    const QJsonArray entries = journal.entries();
    QCOMPARE(entries.size(), 3);
    const QJsonObject start = entries.at(0).toObject();
    const QJsonObject stop = entries.at(1).toObject();
    const QJsonObject restore = entries.at(2).toObject();
    QCOMPARE(restore.value(QStringLiteral("kind")).toString(), QStringLiteral("configuration-upload"));
    QCOMPARE(restore.value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    QVERIFY2(restore.value(QStringLiteral("result"))
                 .toString()
                 .endsWith(QStringLiteral(
                     "the server's logic was stopped before the first block and is not running")),
             qPrintable(restore.value(QStringLiteral("result")).toString()));
    QCOMPARE(stop.value(QStringLiteral("arguments")).toObject().value(QStringLiteral("command")).toString(),
             QStringLiteral("kill $(pidof mono)"));
    QCOMPARE(stop.value(QStringLiteral("outcome")).toString(), QStringLiteral("sent"));
    QCOMPARE(start.value(QStringLiteral("arguments")).toObject().value(QStringLiteral("command")).toString(),
             QStringLiteral("/nalrio/bin/nalrio_guardian start logic"));
    QCOMPARE(start.value(QStringLiteral("outcome")).toString(), QStringLiteral("succeeded"));
}

// A download that cannot start ends with one end record; a running one reports at most about 20
// times a second, and every transfer ends once.
void ServerSlotsTest::everyTransferEndsOnceAndAtMostAboutTwentyReportsASecond() {
    SimServer server;
    QVERIFY(server.start({QStringLiteral("--db-size"), QString::number(8 << 20), QStringLiteral("--slow"),
                          QStringLiteral("1")}));
    QTemporaryDir dir;
    Journal &journal = m_page.js().changeJournal();
    QVERIFY(journal.open(dir.filePath(QStringLiteral("journal.sqlite"))));
    QVERIFY(m_page.connectTo(server.port()));
    const QString path = m_local.filePath(QStringLiteral("large.db"));
    QElapsedTimer timer;
    timer.start();
    m_page.call(QStringLiteral("vyxDesk.VYXDownload(%1, %2)")
                    .arg(jsString(path), m_page.cb(QStringLiteral("first"))));
    // A second download while the first runs does not start: it ends at once, with its reason.
    m_page.call(QStringLiteral("vyxDesk.VYXDownload(%1, %2)")
                    .arg(jsString(path + QStringLiteral(".2")), m_page.cb(QStringLiteral("second"))));
    QVERIFY(m_page.waitCalls(QStringLiteral("second"), 1));
    const QJsonObject refused = m_page.objects(QStringLiteral("second")).first();
    QCOMPARE(refused.value(QStringLiteral("IsEnd")).toString(), QStringLiteral("true"));
    QVERIFY(refused.value(QStringLiteral("GetInfo"))
                .toString()
                .startsWith(QStringLiteral("The download did not start")));
    QVERIFY(waitFor(
        [&] {
            const QList<QJsonObject> reports = m_page.objects(QStringLiteral("first"));
            return !reports.isEmpty() &&
                   reports.last().value(QStringLiteral("IsEnd")).toString() == QLatin1String("true");
        },
        60000));
    const qint64 ms = timer.elapsed();
    QTest::qWait(200); // nothing comes after the end
    const QList<QJsonObject> reports = m_page.objects(QStringLiteral("first"));
    int ends = 0;
    for (const QJsonObject &r : reports)
        ends += r.value(QStringLiteral("IsEnd")).toString() == QLatin1String("true") ? 1 : 0;
    QCOMPARE(ends, 1);
    QCOMPARE(reports.last().value(QStringLiteral("GetError")).toInt(-1), 0);
    // The rate bound, generously: one report per 50 ms of the whole run, and the end.
    QVERIFY2(reports.size() <= ms / 50 + 2,
             qPrintable(QStringLiteral("%1 reports in %2 ms").arg(reports.size()).arg(ms)));
    // The refused download and the real one: two records, each with its one result.
    QStringList outcomes;
    for (const QJsonValue &v : journal.entries())
        outcomes << v.toObject().value(QStringLiteral("outcome")).toString();
    QCOMPARE(outcomes, (QStringList{QStringLiteral("failed"), QStringLiteral("succeeded")}));
}

QTEST_MAIN(ServerSlotsTest)
#include "tst_server_slots.moc"
