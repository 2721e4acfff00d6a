// Live values end to end: the real manager (main window, bridge, workbench page) against the
// server simulator with a large parameter table.
//   1. connect and load every value: the load time against the command sender's pacing
//      (N frames, 10 ms after each);
//   2. 30 s of paced changes (20,000 a second): the changes the page accounted for against the
//      changes the simulator sent, the GUI event loop's stalls (a 5 ms timer probe), the
//      manager's CPU and its memory growth (PSS), both with the web engine's helper processes;
//   3. 10 s against a simulator that pushes changes as fast as the connection carries them:
//      stalls, memory growth, and whether, within 1 s after the flood, the page shows the last value
//      of every parameter.
// The workbench searches the network when it opens, so the benchmark runs itself again inside a
// network namespace of its own, where loopback is the only interface. Offscreen platform.
// Not a test: it prints numbers and one RESULT line per goal.
//
// Options: --params N (10000), --rate R (20000), --live-seconds S (30), --flood-seconds S (10),
//          --shots DIR (screenshots of the parameter view while loading and after each phase).
#include "eventwait.h"
#include "js.h"
#include "mainwindow.h"
#include "ownnetworknamespace.h"
#include "pageeval.h"
#include "pagehost.h"
#include "processtree.h"
#include "webenginetests.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Options {
    int params = 10000;
    int rate = 20000;
    int liveSeconds = 30;
    int floodSeconds = 10;
    QString shots;
};

constexpr int kSenderPauseMs = 10;
constexpr int kProbeMs = 5;

// The manager: this process and the web engine's helper processes below it, without the
// simulator `sim` (also a child of this process).
double managerCpuSeconds(qint64 sim) {
    return ProcessTree::cpuSeconds(QCoreApplication::applicationPid()) - ProcessTree::cpuSeconds(sim);
}

double managerMb(qint64 sim) {
    return (ProcessTree::pssKiB(QCoreApplication::applicationPid()) - ProcessTree::pssKiB(sim)) / 1024.0;
}

// Waits as runEventsUntil does, looking at done() only every pollMs: each look costs the
// manager's thread, whose CPU the bench measures.
bool spinUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 100) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        runEventsFor(pollMs);
    }
    return true;
}

// This thread's time on a core and time spent runnable but waiting for one, in nanoseconds
// (the first two fields of its schedstat; the kernel adds to them at its tick, a few ms).
struct ThreadTimes {
    qint64 ranNs = 0;
    qint64 queuedNs = 0;
};

ThreadTimes threadTimes(int fd) {
    char text[128] = {};
    const ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    ThreadTimes times;
    if (n > 0)
        std::sscanf(text, "%lld %lld", &times.ranNs, &times.queuedNs);
    return times;
}

// The gaps between the turns of a 5 ms timer on the GUI thread: a gap well over 5 ms is a stall.
// Each gap also says how long of it the GUI thread waited for a core while other processes held
// both: on a loaded machine that part is the machine's, not the manager's.
class StallProbe {
public:
    StallProbe() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const ThreadTimes times = threadTimes(m_schedstat);
            const double gap = double(now - m_last) / 1e6;
            const double queued = double(times.queuedNs - m_lastTimes.queuedNs) / 1e6;
            m_gapsMs.push_back(gap);
            m_ownMs.push_back(std::max(0.0, gap - queued));
            m_last = now;
            m_lastTimes = times;
        });
    }
    ~StallProbe() {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    void start() {
        m_gapsMs.clear();
        m_ownMs.clear();
        m_clock.start();
        m_last = 0;
        m_lastTimes = threadTimes(m_schedstat);
        m_timer.start(kProbeMs);
    }
    void stop() { m_timer.stop(); }
    // p99 of the whole gaps, and of the gaps less the time waited for a core.
    double gapPercentile(double p) const { return percentile(m_gapsMs, p); }
    double ownPercentile(double p) const { return percentile(m_ownMs, p); }
    double worst() const {
        return m_gapsMs.empty() ? -1 : *std::max_element(m_gapsMs.begin(), m_gapsMs.end());
    }

private:
    static double percentile(std::vector<double> g, double p) {
        if (g.empty())
            return -1;
        std::sort(g.begin(), g.end());
        return g[std::min(g.size() - 1, size_t(p * double(g.size())))];
    }

    const int m_schedstat;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    ThreadTimes m_lastTimes;
    std::vector<double> m_gapsMs;
    std::vector<double> m_ownMs;
};

// One vyxsim with a synthetic table, on a free loopback port, in its own sandbox.
class Simulator {
public:
    ~Simulator() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(int params, const QString &rate) {
        m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vyxsim"),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--root"),
                         m_root.path(), QStringLiteral("--no-discovery"), QStringLiteral("--quiet"),
                         QStringLiteral("--params-count"), QString::number(params),
                         QStringLiteral("--live-rate"), rate});
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 15000) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        const QList<QByteArray> words = out.left(out.indexOf('\n')).split(' ');
        m_port = words.size() == 2 && words[0] == "LISTENING" ? words[1].toInt() : 0;
        return m_port > 0;
    }

    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }

    // Stops the live changes; the number the simulator sent to clients and every final value.
    qint64 stopLive(QHash<QString, QString> *values) {
        ::kill(pid_t(m_process.processId()), SIGUSR1);
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains("\nEND\n") && t.elapsed() < 15000) {
            // Read without blocking the GUI thread for long: the manager keeps draining meanwhile.
            runEventsFor(5);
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
        return sent;
    }

private:
    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
};

class Bench {
public:
    Bench(const Options &options) : m_options(options) {}

    int run();

private:
    QVariant eval(const QString &script) { return evaluateAndWait(m_host, script); }
    bool connectTo(int port);
    bool disconnect();
    void shot(const QString &name);
    double pushedChanges() { return eval(QStringLiteral("VX.testing.parameters.stats.pushed")).toDouble(); }
    double matchingValues(const QHash<QString, QString> &values);

    const Options m_options;
    MainWindow *m_window = nullptr;
    PageHost *m_host = nullptr;
};

bool Bench::connectTo(int port) {
    eval(QStringLiteral(
             "VX.show('servers'); var i = document.querySelectorAll('#view-servers input');"
             "i[0].value = '127.0.0.1'; i[1].value = '%1'; i[2].value = 'admin'; i[3].value = 'admin';"
             "i[4].value = '';"
             "Array.prototype.filter.call(document.querySelectorAll('#view-servers button'),"
             " function (b) { return b.textContent === 'Connect'; })[0].click();")
             .arg(port));
    if (!spinUntil(
            [&] { return eval(QStringLiteral("VX.session.state")).toString() == QLatin1String("connected"); },
            30000))
        return false;
    eval(QStringLiteral("VX.show('parameters')"));
    return true;
}

bool Bench::disconnect() {
    eval(QStringLiteral("document.getElementById('topbar-disconnect').click()"));
    return spinUntil(
        [&] { return eval(QStringLiteral("VX.session.state")).toString() == QLatin1String("offline"); },
        15000);
}

void Bench::shot(const QString &name) {
    if (m_options.shots.isEmpty())
        return;
    QDir().mkpath(m_options.shots);
    waitForDrawnFrames(m_host);
    m_window->grab().save(m_options.shots + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// How many parameters the page shows with the simulator's final value (floats compared as
// numbers: both sides print them with six significant digits).
double matchingValues(const QHash<QString, QString> &values, const QJsonObject &shown) {
    int same = 0;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QString page = shown.value(it.key()).toString();
        bool a = false, b = false;
        const double x = page.toDouble(&a), y = it.value().toDouble(&b);
        if (page == it.value() || (a && b && qAbs(x - y) <= 1e-5 * qMax(1.0, qAbs(y))))
            ++same;
    }
    return values.isEmpty() ? 0 : double(same) / double(values.size());
}

double Bench::matchingValues(const QHash<QString, QString> &values) {
    const QString json =
        eval(QStringLiteral("(function () { var o = {};"
                            " VX.testing.parameters.model.forEach(function (p) { o[p.id] = p.value; });"
                            " return JSON.stringify(o); })()"))
            .toString();
    return ::matchingValues(values, QJsonDocument::fromJson(json.toUtf8()).object());
}

void printResult(const char *name, double value, const char *op, double goal) {
    std::printf("RESULT %s %.4f goal %s %g\n", name, value, op, goal);
    std::fflush(stdout);
}

int Bench::run() {
    const int n = m_options.params;
    Simulator paced;
    if (!paced.start(n, QString::number(m_options.rate))) {
        std::fprintf(stderr, "the simulator could not be started\n");
        return 1;
    }
    m_window = new MainWindow;
    m_host = m_window->bridgeWidget()->pageHost();
    std::printf("bench_live: engine %s\n", qPrintable(m_host->engine()));
    bool loaded = false;
    QObject::connect(m_host, &PageHost::loadFinished, [&loaded] { loaded = true; });
    m_window->resize(1366, 768);
    m_window->show();
    if (!spinUntil([&] { return loaded; }, 30000)) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    runEventsFor(500);

    // 1. Load.
    QElapsedTimer clock;
    clock.start();
    if (!connectTo(paced.port())) {
        std::fprintf(stderr, "could not connect to the simulator\n");
        return 1;
    }
    const QString caption =
        QStringLiteral("document.querySelector('#view-parameters .progress-caption').textContent");
    bool shotWhileLoading = false;
    QString done;
    const bool allLoaded = spinUntil(
        [&] {
            const QString text = eval(caption).toString();
            if (!shotWhileLoading && text.contains(QLatin1String(" s left"))) {
                shotWhileLoading = true;
                shot(QStringLiteral("live-1-loading"));
            }
            if (text.startsWith(QLatin1String("All ")))
                done = text;
            return !done.isEmpty();
        },
        n * kSenderPauseMs * 3 + 30000, 250);
    // "All 10,000 values received in 101.3 s."
    const double loadSeconds =
        allLoaded ? done.section(QLatin1String(" in "), 1).section(QLatin1Char(' '), 0, 0).toDouble() : -1;
    std::printf("load: %s (%.1f s after connecting)\n",
                qPrintable(allLoaded ? done : QStringLiteral("did not finish")), clock.elapsed() / 1000.0);
    shot(QStringLiteral("live-2-loaded"));
    runEventsFor(1000);

    // 2. Paced changes.
    const double pssAfterLoad = managerMb(paced.pid());
    StallProbe probe;
    const double cpu0 = managerCpuSeconds(paced.pid());
    QElapsedTimer wall;
    wall.start();
    probe.start();
    runEventsFor(m_options.liveSeconds * 1000);
    probe.stop();
    const double cores = (managerCpuSeconds(paced.pid()) - cpu0) / (wall.elapsed() / 1000.0);
    const double pssLiveEnd = managerMb(paced.pid());
    const double liveP99 = probe.ownPercentile(0.99), liveGapP99 = probe.gapPercentile(0.99),
                 liveWorst = probe.worst();
    shot(QStringLiteral("live-3-after-paced-changes"));
    QHash<QString, QString> pacedValues;
    const qint64 sent = paced.stopLive(&pacedValues);
    spinUntil([&] { return pushedChanges() >= double(sent); }, 5000);
    const double accounted = pushedChanges();
    const double pacedMatch = matchingValues(pacedValues);
    std::printf(
        "paced: %lld changes sent, %.0f accounted; GUI gaps p99 %.1f ms (%.1f ms less the waits for a core),"
        " worst %.1f ms; CPU %.2f cores; PSS %.1f -> %.1f MB; final values shown %.4f\n",
        static_cast<long long>(sent), accounted, liveGapP99, liveP99, liveWorst, cores, pssAfterLoad,
        pssLiveEnd, pacedMatch);

    // 3. Flood.
    disconnect();
    Simulator flood;
    if (!flood.start(n, QStringLiteral("max"))) {
        std::fprintf(stderr, "the flooding simulator could not be started\n");
        return 1;
    }
    const double floodChanges0 = pushedChanges();
    const double pssFloodStart = managerMb(flood.pid());
    probe.start();
    if (!connectTo(flood.port())) {
        std::fprintf(stderr, "could not connect to the flooding simulator\n");
        return 1;
    }
    runEventsFor(m_options.floodSeconds * 1000);
    probe.stop();
    const double pssFloodEnd = managerMb(flood.pid());
    const double floodP99 = probe.ownPercentile(0.99), floodGapP99 = probe.gapPercentile(0.99),
                 floodWorst = probe.worst();
    QHash<QString, QString> floodValues;
    const qint64 floodSent = flood.stopLive(&floodValues);
    QElapsedTimer drain;
    drain.start();
    if (qEnvironmentVariableIsSet("BENCH_LIVE_TRACE")) {
        for (int i = 0; i < 10; ++i) {
            runEventsFor(100);
            std::printf("  %.1f s after the flood: %.0f changes accounted\n", drain.elapsed() / 1000.0,
                        pushedChanges() - floodChanges0);
        }
    }
    runEventsFor(int(std::max<qint64>(0, 1000 - drain.elapsed())));
    const double floodMatch = matchingValues(floodValues);
    // How long the last changes took to arrive (for the record; the ratio is taken at 1 s).
    spinUntil([&] { return pushedChanges() - floodChanges0 >= double(floodSent); }, 20000);
    const double drainSeconds = drain.elapsed() / 1000.0;
    const double floodMatchLater = matchingValues(floodValues);
    shot(QStringLiteral("live-4-after-flood"));
    std::printf(
        "flood: %lld changes sent, %.0f accounted after %.1f s; GUI gaps p99 %.1f ms (%.1f ms less the waits"
        " for a core), worst %.1f ms; PSS %.1f -> %.1f MB; %d parameters, final values shown %.4f at 1 s,"
        " %.4f at the end\n",
        static_cast<long long>(floodSent), pushedChanges() - floodChanges0, drainSeconds, floodGapP99,
        floodP99, floodWorst, pssFloodStart, pssFloodEnd, int(floodValues.size()), floodMatch,
        floodMatchLater);

    printResult("live_changes_accounted_ratio", sent > 0 ? accounted / double(sent) : 0, ">=", 0.99);
    // The goal is the stall a user feels: the whole gap, waits for a core included. The gap less
    // those waits is printed above to tell the manager's own work from a busy machine's.
    printResult("live_gui_stall_p99_ms", liveGapP99, "<", 50);
    printResult("live_cpu_cores", cores, "<", 1.0);
    printResult("live_pss_growth_mb", pssLiveEnd - pssAfterLoad, "<", 30);
    printResult("load_10000_vs_pacing", loadSeconds > 0 ? loadSeconds * 1000.0 / (n * kSenderPauseMs) : -1,
                "<=", 1.05);
    printResult("flood_gui_stall_p99_ms", floodGapP99, "<", 50);
    printResult("flood_pss_growth_mb", pssFloodEnd - pssFloodStart, "<", 30);
    printResult("flood_final_values_ratio", floodMatch, ">=", 1.0);
    // Deleted without closing: closing asks the user to confirm.
    delete m_window;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool inside = false;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        const bool more = i + 1 < argc;
        if (a == OwnNetworkNamespace::childFlag())
            inside = true;
        else if (a == "--params" && more)
            options.params = std::max(1, std::min(100000, atoi(argv[++i])));
        else if (a == "--rate" && more)
            options.rate = std::max(1, std::min(50000, atoi(argv[++i])));
        else if (a == "--live-seconds" && more)
            options.liveSeconds = std::max(1, atoi(argv[++i]));
        else if (a == "--flood-seconds" && more)
            options.floodSeconds = std::max(1, atoi(argv[++i]));
        else if (a == "--shots" && more)
            options.shots = QString::fromLocal8Bit(argv[++i]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // The page's local storage and the manager's working data: a fresh, private place.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    prepareWebEngineForTests();
    QApplication app(argc, argv);
    if (!inside) {
        OwnNetworkNamespace::childArguments() = app.arguments().mid(1);
        const OwnNetworkNamespace::Outcome outcome = OwnNetworkNamespace::relaunchSelf(
            (options.params * kSenderPauseMs * 3 + (options.liveSeconds + options.floodSeconds) * 1000) +
            300000);
        if (outcome.kind != OwnNetworkNamespace::Outcome::Passed)
            std::fprintf(stderr, "bench_live: %s\n", outcome.reason.constData());
        return outcome.kind == OwnNetworkNamespace::Outcome::Passed ? 0 : 1;
    }
    if (!OwnNetworkNamespace::onlyLoopback()) {
        std::fprintf(stderr, "bench_live: loopback is not the only interface; not starting the workbench\n");
        return 1;
    }
    Bench bench(options);
    return bench.run();
}
