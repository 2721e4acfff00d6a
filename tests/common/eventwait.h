#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

// Runs this thread's event loop until done() holds or `ms` passed; returns done(). Events are
// handled the moment they come, and the thread sleeps while none does. (processEvents with a time
// limit returns at once when nothing is pending, so a loop of it keeps a core busy and slows every
// test beside it; QTest::qWait sleeps 10 ms between rounds, which adds up on QtWebEngine, where a
// page's answer takes several events in a row.)
inline bool runEventsUntil(const std::function<bool()> &done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(int(std::min<qint64>(10, deadline.remainingTime())), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs this thread's event loop for `ms`, sleeping while nothing happens.
inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
