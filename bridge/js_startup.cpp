// The server named with --connect, for the page to log in to as soon as it opens.
#include "js.h"
#include "startup.h"

#include <QJsonDocument>
#include <QJsonObject>

// The server named with --connect, without its password: what the page may read at any time.
static QJsonObject startupObject() {
    const StartupConnection &c = Startup::connection();
    QJsonObject o;
    if (!c.isSet())
        return o;
    o.insert(QStringLiteral("host"), c.host);
    o.insert(QStringLiteral("port"), QString::number(c.port));
    o.insert(QStringLiteral("user"), c.user);
    o.insert(QStringLiteral("name"), c.siteName);
    if (!c.tunnel.isEmpty())
        o.insert(QStringLiteral("tunnel"), c.tunnel);
    o.insert(QStringLiteral("hasPassword"), c.hasPassword);
    return o;
}

static QString compact(const QJsonObject &o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString JS::publishedStartupConnection() const {
    return compact(startupObject());
}

QString JS::VYXStartupConnection() {
    QJsonObject o = startupObject();
    if (o.isEmpty())
        return compact(o);
    // The password goes to the page once, for the first login; a reloaded page asks for it.
    const QString password = Startup::takePassword();
    if (o.value(QStringLiteral("hasPassword")).toBool())
        o.insert(QStringLiteral("password"), password);
    return compact(o);
}
