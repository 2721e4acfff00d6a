#pragma once

#include "js.h"
#include "pageeval.h"
#include "pagehost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

// Saves what the bridge's page shows at 1366x768 as folder/name.png, for a person to look at.
// QtWebEngine draws only a shown view, a new size later, and a changed page in a later frame: a
// test that shoots on it shows the view at that size first, and the shot waits for the page's
// next frames to be drawn.
inline void savePageShot(JS &js, const QString &folder, const QString &name) {
    QDir().mkpath(folder);
    PageHost *host = js.pageHost();
    QWidget *view = host->view();
    if (view->size() != QSize(1366, 768))
        view->resize(1366, 768);
    if (!host->answersAtOnce()) {
        evaluateAndWait(
            host, QStringLiteral("window.__vyxShot = false; requestAnimationFrame(function () {"
                                 " requestAnimationFrame(function () { window.__vyxShot = true; }); });"));
        QElapsedTimer timer;
        timer.start();
        while (!evaluateAndWait(host, QStringLiteral("window.__vyxShot === true")).toBool() &&
               timer.elapsed() < 5000)
            QTest::qWait(10);
    }
    view->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
