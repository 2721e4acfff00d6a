#include "pagehost.h"
#include "bridgelog.h"
#include "js.h"

#include <QUrl>

PageHost::PageHost(const QString &htmlDir, QObject *parent) : QObject(parent), m_htmlDir(htmlDir) {}

// The page holds vyxDesk and with it the installer's files and servers: only the manager's own
// pages under data/html/ may be shown, never a document from elsewhere (a link, a script that
// changes the location, a form, a file dropped onto the window).
bool PageHost::mayShow(const QUrl &url) const {
    if (JS::isOwnPage(url, m_htmlDir))
        return true;
    qCWarning(lcBridge) << "Refused navigation away from the manager's pages:" << url;
    return false;
}

void PageHost::passConsoleMessage(const QString &sourceID, int lineNumber, const QString &message) {
    const QString text = QStringLiteral("%1:%2: %3").arg(sourceID).arg(lineNumber).arg(message);
    qCDebug(lcPage).noquote() << text;
    emit consoleMessage(text);
}
