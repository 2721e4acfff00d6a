#pragma once

#include "pagehost.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTest>
#include <QVariant>

#include <memory>

// Runs `script` in the page of `host` and waits for its value: QtWebKit gives it at once,
// QtWebEngine later. An invalid value when none came within the bound (said in the log).
inline QVariant evaluateAndWait(PageHost *host, const QString &script, int timeoutMs = 30000) {
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    host->evaluate(script, [result](const QVariant &value) { *result = {true, value}; });
    QElapsedTimer timer;
    timer.start();
    while (!result->first && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    if (!result->first)
        qWarning().noquote() << "no answer from the page to:" << script.left(200);
    return result->second;
}

// Waits until the page has drawn its next two frames: QtWebEngine draws a changed page in a later
// frame, and a grab taken sooner shows the page as it was. At once on an engine that answers at
// once (QtWebKit draws when grabbed).
inline void waitForDrawnFrames(PageHost *host) {
    if (host->answersAtOnce())
        return;
    evaluateAndWait(host,
                    QStringLiteral("window.__vyxShot = false; requestAnimationFrame(function () {"
                                   " requestAnimationFrame(function () { window.__vyxShot = true; }); });"));
    QElapsedTimer timer;
    timer.start();
    while (!evaluateAndWait(host, QStringLiteral("window.__vyxShot === true")).toBool() &&
           timer.elapsed() < 5000)
        QTest::qWait(10);
}
