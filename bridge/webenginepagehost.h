#pragma once

#include "pagehost.h"

#include <QPointer>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// The page in QtWebEngine: published objects reach it through a web channel (their slots answer
// later, through a function given after their arguments), and calls into the page run in the
// order given, later. Only the manager's own local pages load, with no remote content; scripts
// cannot open windows; the developer tools are a view inside this process.
class WebEnginePageHost : public PageHost {
    Q_OBJECT

public:
    WebEnginePageHost(const QString &htmlDir, QWidget *parent);

    QString engine() const override { return QStringLiteral("webengine"); }
    bool answersAtOnce() const override { return false; }
    QWidget *view() const override;
    void load(const QUrl &url) override;
    QUrl url() const override;
    void publish(const QString &name, QObject *object) override;
    void addStartScript(const QString &script) override;
    void runScript(const QString &script) override;
    void evaluate(const QString &script, std::function<void(const QVariant &)> done) override;
    void openInspector(QWidget *parent) override;

private:
    static QWebEngineProfile *ownProfile();
    void injectChannelScript();

    QWebEngineView *m_view = nullptr;
    QWebEnginePage *m_page = nullptr;
    QWebChannel *m_channel = nullptr;
    QPointer<QWebEngineView> m_tools;
};
