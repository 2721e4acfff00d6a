#pragma once

#include "eventwait.h"
#include "pagehost.h"

#include <QDebug>
#include <QVariant>

#include <memory>

// Runs `script` in the page of `host` and waits for its value: QtWebKit gives it at once,
// QtWebEngine later. An invalid value when none came within the bound (said in the log).
inline QVariant evaluateAndWait(PageHost *host, const QString &script, int timeoutMs = 30000) {
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    host->evaluate(script, [result](const QVariant &value) { *result = {true, value}; });
    runEventsUntil([&] { return result->first; }, timeoutMs);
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
    runEventsUntil(
        [host] { return evaluateAndWait(host, QStringLiteral("window.__vyxShot === true")).toBool(); }, 5000);
}
