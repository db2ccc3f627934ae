#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <list>

class TWebLoader;

// Decoded pictures by address, least recently used first out, bounded by count and by bytes.
class TPictureCache
{
public:
    TPictureCache(int maxEntries, qint64 maxBytes);

    // False (and nothing kept) for a null picture or one larger than the whole budget.
    bool Insert(const QString& key, const QImage& image);
    // A null image when absent; a hit counts as a use.
    QImage Find(const QString& key);
    void Clear();
    int Count() const { return static_cast<int>(fOrder.size()); }
    qint64 Bytes() const { return fBytes; }

private:
    using TEntry = std::pair<QString, QImage>;
    int fMaxEntries;
    qint64 fMaxBytes;
    qint64 fBytes = 0;
    std::list<TEntry> fOrder; // most recently used first
    QHash<QString, std::list<TEntry>::iterator> fIndex;
};

// The results page view. Shows the program's own page (OpenPage); every other navigation, a
// clicked link above all, is handed out through NavigationRequested. Pictures with http(s)
// addresses are fetched in the background by a TWebLoader and kept in a bounded cache; a page
// shows at once with placeholders and is laid out again shortly after pictures arrive. No other
// picture source is read: a page cannot show local files.
class TResultsBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    static constexpr int kMaxCachedPictures = 400;
    static constexpr qint64 kMaxCachedBytes = 48 * 1024 * 1024;
    // Pictures are scaled down to fit this square; the gallery pictures are 140 pixels.
    static constexpr int kPictureBox = 140;
    // Pictures declaring more pixels than this are not decoded.
    static constexpr qint64 kMaxSourcePixels = 40 * 1000 * 1000;

    explicit TResultsBrowser(QWidget* parent = nullptr);
    ~TResultsBrowser() override;

    // Opens (or reopens, when it was rewritten) the page file inside the view.
    void OpenPage(const QString& file);

    TWebLoader* Loader() const { return fLoader; }
    const TPictureCache& Pictures() const { return fCache; }
    // Delay between the arrival of a picture and the next layout; arrivals within it share one.
    void SetRelayoutDelay(int ms) { fRelayout.setInterval(ms); }

signals:
    void NavigationRequested(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

private:
    void PictureLoaded(const QUrl& url, const QByteArray& bytes);
    void PictureFailed(const QUrl& url);
    static QImage Decode(const QByteArray& bytes);
    const QImage& Placeholder();

    TWebLoader* fLoader;
    TPictureCache fCache;
    QSet<QString> fPending;
    QSet<QString> fFailed;
    QImage fPlaceholder;
    QTimer fRelayout;
    bool fAllowNavigation = false;
};
