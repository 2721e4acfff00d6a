#pragma once

#include "js.h"
#include "pageeval.h"
#include "pagehost.h"
#include "webenginetests.h"

#include <QSignalSpy>
#include <QTest>
#include <QVariant>

// Before the test's own main (QTEST_MAIN) makes its application.
Q_CONSTRUCTOR_FUNCTION(prepareWebEngineForTests)

// Small helpers shared by the bridge tests: wait for the page, evaluate in it (on either engine).
namespace PageTest {

inline QVariant eval(JS &js, const QString &script) {
    return evaluateAndWait(js.pageHost(), script);
}

// Waits for the page the bridge started loading in its constructor, and for vyxDesk in it (on
// QtWebEngine the page gets it through the web channel, after the load).
inline bool waitForPage(JS &js, int timeoutMs = 15000) {
    QSignalSpy loaded(js.pageHost(), &PageHost::loadFinished);
    if (!loaded.wait(timeoutMs) || !loaded.constFirst().constFirst().toBool())
        return false;
    return QTest::qWaitFor([&] { return eval(js, QStringLiteral("typeof vyxDesk === 'object'")).toBool(); },
                           timeoutMs);
}

} // namespace PageTest
