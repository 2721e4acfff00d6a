#pragma once

#include <QCoreApplication>

#include <unistd.h>

// What a test program sets before its application object exists, whichever engine it was built
// with: Chromium's sandbox (QtWebEngine) cannot run as root, so only test harnesses turn it off
// then (the program never does), and QtWebEngine needs OpenGL contexts shared.
inline void prepareWebEngineForTests() {
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
