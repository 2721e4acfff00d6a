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
