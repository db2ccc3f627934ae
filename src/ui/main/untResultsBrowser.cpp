/*
 * Shows the program's local results page in a QTextBrowser and hands every other navigation out
 * through NavigationRequested. OpenPage is the only path that may change the source: it raises
 * fAllowNavigation around setSource or reload, and doSetSource uses the flag up. When the document
 * asks for an image, loadResource returns a cached picture, or starts a fetch and returns a grey
 * placeholder. PictureLoaded then decodes and shrinks the bytes and stores them in the LRU
 * TPictureCache and in the document. It also arms one short timer, so a burst of arrivals leads to
 * a single relayout. fPending blocks duplicate fetches, and fFailed blocks retries until the next
 * OpenPage.
 */
#include "untResultsBrowser.h"

#include "untLog.h"
#include "untWebLoader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>

TPictureCache::TPictureCache(int maxEntries, qint64 maxBytes)
    : fMaxEntries(maxEntries), fMaxBytes(maxBytes)
{
}

// A picture that fits the byte budget and is placed at the front is never evicted by its own
// insert. With a limit of 2 entries holding A then B, inserting C drops A, the least recently
// used.
bool TPictureCache::Insert(const QString& key, const QImage& image)
{
    if (image.isNull() || image.sizeInBytes() > fMaxBytes || fMaxEntries <= 0)
        return false;
    // Reinserting a key removes the old entry first, so its bytes are not counted twice.
    if (const auto it = fIndex.find(key); it != fIndex.end()) {
        fBytes -= it.value()->second.sizeInBytes();
        fOrder.erase(it.value());
        fIndex.erase(it);
    }
    fOrder.emplace_front(key, image);
    fIndex.insert(key, fOrder.begin());
    fBytes += image.sizeInBytes();
    while (static_cast<int>(fOrder.size()) > fMaxEntries || fBytes > fMaxBytes) {
        fBytes -= fOrder.back().second.sizeInBytes();
        fIndex.remove(fOrder.back().first);
        fOrder.pop_back();
    }
    return true;
}

QImage TPictureCache::Find(const QString& key)
{
    const auto it = fIndex.find(key);
    if (it == fIndex.end())
        return {};
    // splice moves the node without invalidating the iterators kept in fIndex.
    fOrder.splice(fOrder.begin(), fOrder, it.value());
    return fOrder.front().second;
}

void TPictureCache::Clear()
{
    fOrder.clear();
    fIndex.clear();
    fBytes = 0;
}

TResultsBrowser::TResultsBrowser(QWidget* parent)
    : QTextBrowser(parent), fLoader(new TWebLoader(this)),
      fCache(kMaxCachedPictures, kMaxCachedBytes)
{
    // Links never navigate on their own; the anchorClicked handler forwards them as
    // NavigationRequested.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setAccessibleName(QStringLiteral("Results page"));
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { emit NavigationRequested(url); });
    connect(fLoader, &TWebLoader::Loaded, this,
            [this](const QUrl& url, const QByteArray& bytes) { PictureLoaded(url, bytes); });
    // A failed fetch is logged and marked failed, so later layouts do not ask for it again.
    connect(fLoader, &TWebLoader::Failed, this, [this](const QUrl& url, const QString& error) {
        siMain.LogString("Picture not loaded", url.toString() + QStringLiteral(": ") + error);
        PictureFailed(url);
    });
    fRelayout.setSingleShot(true);
    fRelayout.setInterval(150);
    // Marking the whole document dirty makes it lay out again and replace placeholders with the
    // pictures added since.
    connect(&fRelayout, &QTimer::timeout, this,
            [this] { document()->markContentsDirty(0, document()->characterCount()); });
}

TResultsBrowser::~TResultsBrowser() = default;

void TResultsBrowser::OpenPage(const QString& file)
{
    const QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    // Pictures of the page shown so far are no longer wanted; failed ones get another try.
    fLoader->CancelAll();
    fPending.clear();
    fFailed.clear();
    fRelayout.stop();
    // Pictures handed to the document stay with it until it is cleared, not when it gets new text.
    document()->clear();
    fAllowNavigation = true;
    // Rereading the same file needs reload, because setSource with an unchanged URL keeps the old
    // text.
    if (source() == url)
        reload(); // the same file, rewritten: setSource alone would keep the old text
    else
        setSource(url, QTextDocument::HtmlResource);
    // The flag is cleared again so the permission cannot outlive this call.
    fAllowNavigation = false;
    clearHistory();
}

void TResultsBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type)
{
    // Any source change not started by OpenPage, such as backward or forward, is refused and
    // reported instead.
    if (!fAllowNavigation) {
        emit NavigationRequested(name);
        return;
    }
    fAllowNavigation = false;
    QTextBrowser::doSetSource(name, type);
}

QVariant TResultsBrowser::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource)
        return QTextBrowser::loadResource(type, name);
    // A placeholder for everything that is not (yet) a fetched picture, so that the document
    // never falls back to reading the address as a local file.
    if (!TWebLoader::IsFetchable(name))
        return Placeholder();
    // The full URL string is the key shared by the cache, fPending, fFailed and the loader
    // callbacks.
    const QString key = name.toString();
    const QImage cached = fCache.Find(key);
    if (!cached.isNull())
        return cached;
    // A fetch starts only when the address has not failed, is not already pending and the loader
    // accepts it.
    if (!fFailed.contains(key) && !fPending.contains(key) && fLoader->Get(name))
        fPending.insert(key);
    return Placeholder();
}

void TResultsBrowser::PictureLoaded(const QUrl& url, const QByteArray& bytes)
{
    const QString key = url.toString();
    fPending.remove(key);
    const QImage image = Decode(bytes);
    if (image.isNull()) {
        siMain.LogString("Picture not readable", key);
        PictureFailed(url);
        return;
    }
    fCache.Insert(key, image);
    // The image is also added to the document under the same URL, so later lookups by the document
    // find it without another loadResource.
    document()->addResource(QTextDocument::ImageResource, url, image);
    // The timer is not restarted while running, so arrivals within the interval share one layout
    // instead of postponing it.
    if (!fRelayout.isActive())
        fRelayout.start();
}

void TResultsBrowser::PictureFailed(const QUrl& url)
{
    const QString key = url.toString();
    fPending.remove(key);
    fFailed.insert(key);
}

QImage TResultsBrowser::Decode(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // size() reads only the header, so oversized pictures are refused before any pixels are
    // decoded. For example, 8000×6000 is 48 million pixels, above the 40 million limit.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() ||
        static_cast<qint64>(size.width()) * size.height() > kMaxSourcePixels)
        return {};
    // The reader decodes straight to the smaller size: 560×280 becomes 140×70.
    if (size.width() > kPictureBox || size.height() > kPictureBox)
        reader.setScaledSize(size.scaled(kPictureBox, kPictureBox, Qt::KeepAspectRatio));
    return reader.read();
}

const QImage& TResultsBrowser::Placeholder()
{
    // The placeholder is drawn once, on first use, and shared by every missing picture.
    if (fPlaceholder.isNull()) {
        fPlaceholder = QImage(96, 72, QImage::Format_ARGB32_Premultiplied);
        fPlaceholder.fill(QColor(0xEE, 0xEE, 0xEE));
        QPainter p(&fPlaceholder);
        p.setPen(QColor(0xD8, 0xD8, 0xD8));
        p.drawRect(fPlaceholder.rect().adjusted(0, 0, -1, -1));
    }
    return fPlaceholder;
}
