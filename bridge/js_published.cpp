// What the page reads without a call: published properties and the signals that tell of changes.
#include "js.h"

#include <QCoreApplication>

double JS::publishedReadyGeneration() {
    return double(announcedReady() ? readyGeneration : 0);
}

QString JS::programVersion() const {
    return QCoreApplication::applicationVersion();
}

void JS::republishReadiness() {
    const double now = publishedReadyGeneration();
    if (now == publishedReady)
        return;
    publishedReady = now;
    emit readyGenerationChanged();
}

void JS::setServerVersion(const QString &version) {
    if (version == connectedServerVersion)
        return;
    connectedServerVersion = version;
    emit serverVersionChanged();
}
