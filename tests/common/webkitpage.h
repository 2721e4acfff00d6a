#pragma once

#include "js.h"
#include "webkitpagehost.h"

#include <QWebFrame>
#include <QWebView>

// The bridge's page as QtWebKit objects, for tests of this engine's own behaviour (and for those
// not yet written against the engine-neutral page host).
inline QWebFrame *webkitFrame(const JS &js) {
    return static_cast<WebKitPageHost *>(js.pageHost())->mainFrame();
}

inline QWebView *webkitView(const JS &js) {
    return static_cast<QWebView *>(js.pageHost()->view());
}
