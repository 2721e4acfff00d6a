#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class QUrl;
class QWidget;

// The web view the page runs in, one interface for both engines: QtWebKit, where the published
// object answers each call at once, and QtWebEngine, where it sits behind a web channel and
// answers later. Everything engine-specific (settings, storage, navigation policy, publication,
// the inspector) lives in the two implementations.
class PageHost : public QObject {
    Q_OBJECT

public:
    // The host of this build's engine, showing only documents inside `htmlDir`, its view a child
    // of `parent`.
    static PageHost *create(const QString &htmlDir, QWidget *parent);

    // `htmlDir`: the only folder whose documents may be shown.
    PageHost(const QString &htmlDir, QObject *parent);
    ~PageHost() override = default;

    // "webkit" or "webengine".
    virtual QString engine() const = 0;
    // True when a script run in the page may call a published object and use its answer at once.
    virtual bool answersAtOnce() const = 0;
    virtual QWidget *view() const = 0;
    virtual void load(const QUrl &url) = 0;
    // The document shown now.
    virtual QUrl url() const = 0;
    // `object` becomes window.<name> in every document loaded from now on.
    virtual void publish(const QString &name, QObject *object) = 0;
    // Runs `script` at the start of every document loaded from now on, before the page's own.
    virtual void addStartScript(const QString &script) = 0;
    // Runs `script` in the page and drops its value; scripts run in the order given.
    virtual void runScript(const QString &script) = 0;
    // Runs `script` and hands its value to `done`: at once on QtWebKit, later on QtWebEngine.
    virtual void evaluate(const QString &script, std::function<void(const QVariant &)> done) = 0;
    // The developer tools, in a window of this process (never a network port).
    virtual void openInspector(QWidget *parent) = 0;

    // For the engines' pages: whether `url` may be shown (a refusal is logged), and a message of
    // the page's console, logged (vyx.page) and told (consoleMessage).
    bool mayShow(const QUrl &url) const;
    void passConsoleMessage(const QString &sourceID, int lineNumber, const QString &message);

private:
    QString m_htmlDir;

signals:
    void loadFinished(bool ok);
    // A message of the page's console or an uncaught script error, as "file:line: text".
    void consoleMessage(const QString &text);
};
