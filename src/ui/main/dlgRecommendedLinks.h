#pragma once

#include <QDialog>
#include <QUrl>

#include <memory>

class QTextBrowser;
class TWebLoader;

namespace Ui {
class TdRecommendedLinks;
}

// The recommended-links window: the service's page, requested once when the window is created at
// start-up (off the user-interface thread), whose links then navigate inside the window's own
// browser. Application-wide: closing only hides it, and the page stays where the user left it.
class TdRecommendedLinks : public QDialog
{
    Q_OBJECT

public:
    explicit TdRecommendedLinks(QWidget* parent = nullptr);
    ~TdRecommendedLinks() override;

    QTextBrowser* WebBrowser1() const;
    // The address of the page shown (or being loaded).
    QUrl CurrentUrl() const { return fUrl; }
    // Opens an address in the window's browser.
    void Navigate(const QUrl& url);

signals:
    // A page (or the error page in its place) has been shown.
    void PageShown(const QUrl& url);

private:
    void WebBrowser1AnchorClick(const QUrl& link);
    void PageLoaded(const QUrl& url, const QByteArray& bytes, const QString& contentType);
    void PageFailed(const QUrl& url, const QString& error);

    std::unique_ptr<Ui::TdRecommendedLinks> ui;
    TWebLoader* fLoader;
    QUrl fUrl;
};

// The application-wide recommended-links window; null until start-up creates it.
extern TdRecommendedLinks* dRecommendedLinks;
