#pragma once

#include "js.h"
#include "pageeval.h"
#include "pagehost.h"

#include <QDir>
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
    waitForDrawnFrames(host);
    view->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
