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

// Waits for the page the bridge started loading in its constructor.
inline bool waitForPage(JS &js, int timeoutMs = 15000) {
    QSignalSpy loaded(js.pageHost(), &PageHost::loadFinished);
    if (!loaded.wait(timeoutMs))
        return false;
    return loaded.constFirst().constFirst().toBool();
}

inline QVariant eval(JS &js, const QString &script) {
    return evaluateAndWait(js.pageHost(), script);
}

} // namespace PageTest
