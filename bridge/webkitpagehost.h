#pragma once

#include "pagehost.h"

#include <QMap>
#include <QPointer>
#include <QStringList>

class QWebFrame;
class QWebView;

// The page in QtWebKit: the published object is added to each new document's window, and calls
// into the page run at once.
class WebKitPageHost : public PageHost {
    Q_OBJECT

public:
    WebKitPageHost(const QString &htmlDir, QWidget *parent);

    QString engine() const override { return QStringLiteral("webkit"); }
    bool answersAtOnce() const override { return true; }
    QWidget *view() const override;
    void load(const QUrl &url) override;
    QUrl url() const override;
    void publish(const QString &name, QObject *object) override;
    void addStartScript(const QString &script) override;
    void runScript(const QString &script) override;
    void evaluate(const QString &script, std::function<void(const QVariant &)> done) override;
    void openInspector(QWidget *parent) override;

    QWebFrame *mainFrame() const;

private:
    static void applySettings();
    void republish();

    QWebView *m_view = nullptr;
    QMap<QString, QPointer<QObject>> m_published;
    QStringList m_startScripts;
};
