// The results page view and the loader behind its pictures.
#include "CannedServer.h"
#include "LinkClick.h"
#include "TestEnv.h"
#include "untProxySettings.h"
#include "untResultsBrowser.h"
#include "untResultsPage.h"
#include "untWebLoader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextTable>

#include <memory>

class TestResultsBrowser : public QObject
{
    Q_OBJECT

private:
    // Fills an RGB32 image of the given size with dark cyan and encodes it as PNG into an
    // in-memory byte array.
    static QByteArray Png(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    // Wraps the PNG bytes in a canned answer whose content type is "image/png".
    static TCannedServer::TAnswer Picture(int width, int height)
    {
        TCannedServer::TAnswer a = TCannedServer::Body(Png(width, height));
        a.contentType = "image/png";
        return a;
    }
    // Wraps the body in a minimal UTF-8 HTML page under the temporary directory and returns its
    // path, or an empty string if the file cannot be opened.
    QString WritePage(const QString& name, const QString& body)
    {
        const QString path = fDir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(("<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>")
                       .toUtf8());
        return path;
    }
    // Reads back whatever the browser's document holds as an image resource for the URL; a URL
    // with no image gives a null QImage.
    static QImage Resource(TResultsBrowser& b, const QString& url)
    {
        return b.document()->resource(QTextDocument::ImageResource, QUrl(url)).value<QImage>();
    }

    QTemporaryDir fDir;

private slots:
    void LoaderFetchesOnlyHttpAddresses()
    {
        TCannedServer server({TCannedServer::Body(QByteArray("hello"))});
        TWebLoader loader;
        QSignalSpy loaded(&loader, &TWebLoader::Loaded);
        // The refused addresses cover other schemes, an http URL without a host and a relative
        // path; Get must return false for each and queue nothing.
        for (const char* refused :
             {"file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)",
              "data:image/png;base64,AAAA", "http:///nohost", "relative.png"})
            QVERIFY2(!loader.Get(QUrl(QString::fromLatin1(refused))), refused);
        QCOMPARE(loader.Pending(), 0);

        QVERIFY(loader.Get(QUrl(server.BaseUrl() + QStringLiteral("/a.png"))));
        QCOMPARE(loader.Pending(), 1);
        QTRY_COMPARE(loaded.count(), 1);
        // The second argument of Loaded carries the downloaded body.
        QCOMPARE(loaded.at(0).at(1).toByteArray(), QByteArray("hello"));
        QCOMPARE(loader.Pending(), 0);
        QCOMPARE(server.Targets(), QStringList{"/a.png"});
    }

    void LoaderReportsFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("not found") << 0;
        QTest::newRow("larger than the cap") << 1;
        QTest::newRow("redirect to a local file") << 2;
        QTest::newRow("no answer in time") << 3;
    }
    void LoaderReportsFailures()
    {
        QFETCH(int, kind);
        // The list is indexed by the row's kind: 0 is a 404, 1 is a 5000-byte body, 2 is a
        // redirect to a local file and 3 is an answer that never comes.
        const QList<TCannedServer::TAnswer> answers[] = {
            {TCannedServer::Body(QByteArray("gone"), 404)},
            {TCannedServer::Body(QByteArray(5000, 'x'))},
            {TCannedServer::Redirect("file:///etc/passwd")},
            {TCannedServer::Hang()},
        };
        TCannedServer server(answers[kind]);
        TWebLoader loader;
        // The 5000-byte body is larger than this 1000-byte cap, and the hanging answer depends on
        // the timeouts set on the next line.
        loader.SetMaxBytes(1000);
        loader.SetTimeouts(2000, 300);
        QSignalSpy loaded(&loader, &TWebLoader::Loaded);
        QSignalSpy failed(&loader, &TWebLoader::Failed);
        QVERIFY(loader.Get(QUrl(server.BaseUrl() + QStringLiteral("/p"))));
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(loader.Pending(), 0);
    }

    void LoaderGoesThroughTheProxy()
    {
        TCannedServer proxy({TCannedServer::Body(QByteArray("via proxy"))});
        // The proxy is a canned server, so it records the full absolute URL as its target; the
        // .invalid host can only be reached through it.
        ProxySettings::SetCurrent(
            {true, QStringLiteral("127.0.0.1"), QString::number(proxy.Port())});
        TWebLoader loader;
        QSignalSpy loaded(&loader, &TWebLoader::Loaded);
        loader.Get(QUrl(QStringLiteral("http://pictures.invalid/p.png")));
        QTRY_COMPARE(loaded.count(), 1);
        // Reset before the comparisons, because a failing QCOMPARE returns early and would
        // otherwise leave the proxy current for later tests.
        ProxySettings::SetCurrent({});
        QCOMPARE(proxy.Targets(), QStringList{"http://pictures.invalid/p.png"});
        QCOMPARE(loaded.at(0).at(1).toByteArray(), QByteArray("via proxy"));
    }

    void LoaderDropsCancelledFetchesAndLeavesQuicklyWhileOneHangs()
    {
        TCannedServer server({TCannedServer::Hang(), TCannedServer::Hang()});
        auto loader = std::make_unique<TWebLoader>();
        QSignalSpy failed(loader.get(), &TWebLoader::Failed);
        loader->Get(QUrl(server.BaseUrl() + QStringLiteral("/1")));
        QTRY_COMPARE(server.RequestCount(), 1);
        // Cancelling empties the queue at once and must not produce a Failed signal.
        loader->CancelAll();
        QCOMPARE(loader->Pending(), 0);
        loader->Get(QUrl(server.BaseUrl() + QStringLiteral("/2")));
        QTRY_COMPARE(server.RequestCount(), 2);
        // Destroying the loader while the second answer still hangs must return promptly and emit
        // no failure.
        loader.reset(); // must not wait for the hung answers
        QCOMPARE(failed.count(), 0);
    }

    void PictureCacheIsBoundedByCountAndBytes()
    {
        // RGB32 uses 4 bytes per pixel, so 10×10 gives 400 bytes and 20×20 gives 1600.
        const QImage small(10, 10, QImage::Format_RGB32); // 400 bytes
        const QImage big(20, 20, QImage::Format_RGB32);   // 1600 bytes
        TPictureCache cache(3, 2000);
        QVERIFY(cache.Insert("a", small));
        QVERIFY(cache.Insert("b", small));
        QVERIFY(cache.Insert("c", small));
        // Recency order, from least to most recent, is now b, c, a.
        QVERIFY(!cache.Find("a").isNull()); // a is now the most recent
        // A fourth entry exceeds the count limit of 3, so b, the least recent, is evicted, which
        // leaves c, a, d.
        QVERIFY(cache.Insert("d", small));  // count: b goes
        QVERIFY(cache.Find("b").isNull());
        QCOMPARE(cache.Count(), 3);
        // 1200 + 1600 = 2800 bytes exceeds 2000; dropping c gives 2400 and dropping a gives 2000,
        // which leaves d and e.
        QVERIFY(cache.Insert("e", big)); // bytes: the two least recent go
        QCOMPARE(cache.Count(), 2);
        QCOMPARE(cache.Bytes(), qint64(2000));
        QVERIFY(cache.Find("c").isNull());
        QVERIFY(!cache.Find("d").isNull());
        // 40×40×4 = 6400 bytes is larger than the whole 2000-byte budget, so the insert is
        // refused; a null image is refused too.
        QVERIFY(!cache.Insert("huge", QImage(40, 40, QImage::Format_RGB32)));
        QVERIFY(!cache.Insert("null", QImage()));
        // The new 400-byte e replaces the 1600-byte one, so the total is d's 400 plus 400, which
        // is 800.
        QVERIFY(cache.Insert("e", small)); // replacing counts the new size only
        QCOMPARE(cache.Count(), 2);
        QCOMPARE(cache.Bytes(), qint64(800));
    }

    void OwnPageOpensAndEveryOtherNavigationGoesOut()
    {
        TResultsBrowser browser;
        browser.resize(600, 400);
        browser.show();
        QSignalSpy out(&browser, &TResultsBrowser::NavigationRequested);
        // The &amp; in the href should arrive decoded as a plain & in the requested URL.
        const QString page = WritePage(
            QStringLiteral("data.html"),
            QStringLiteral(
                "<p>first</p><a href=\"https://www.ebay.test/itm/1?a=1&amp;b=2\">item</a>"));
        browser.OpenPage(page);
        QCOMPARE(browser.source(), QUrl::fromLocalFile(page));
        QVERIFY(browser.toPlainText().contains(QStringLiteral("first")));
        QCOMPARE(out.count(), 0);

        // Clicking the link emits NavigationRequested with the decoded URL, while the source and
        // text stay on the page.
        QVERIFY(ClickLink(&browser, QStringLiteral("https://www.ebay.test/itm/1?a=1&b=2")));
        QCOMPARE(out.count(), 1);
        QCOMPARE(out.at(0).at(0).toUrl(),
                 QUrl(QStringLiteral("https://www.ebay.test/itm/1?a=1&b=2")));
        QCOMPARE(browser.source(), QUrl::fromLocalFile(page));
        QVERIFY(browser.toPlainText().contains(QStringLiteral("first")));

        // Any other opening, a file included, is handed out and leaves the page.
        const QString other = WritePage(QStringLiteral("other.html"), QStringLiteral("other"));
        // setSource is treated like any other navigation: it is signalled out and the shown text
        // does not change.
        browser.setSource(QUrl::fromLocalFile(other));
        QCOMPARE(out.count(), 2);
        QCOMPARE(out.at(1).at(0).toUrl(), QUrl::fromLocalFile(other));
        QVERIFY(browser.toPlainText().contains(QStringLiteral("first")));

        // The program's page, rewritten, opens again with its new text.
        WritePage(QStringLiteral("data.html"), QStringLiteral("<p>second</p>"));
        // Reopening the same path reloads the rewritten file and leaves no back history, and it is
        // not counted as an outgoing navigation.
        browser.OpenPage(page);
        QVERIFY(browser.toPlainText().contains(QStringLiteral("second")));
        QVERIFY(!browser.isBackwardAvailable());
        QCOMPARE(out.count(), 2);
    }

    void PicturesArriveInTheBackgroundAndOnlyFromTheWeb()
    {
        TCannedServer pictures({Picture(40, 30)});
        TCannedServer large({Picture(600, 300)});
        TCannedServer missing; // answers 404
        TCannedServer stalled({TCannedServer::Hang()});
        QImage local(50, 50, QImage::Format_RGB32);
        local.fill(Qt::red);
        const QString localPath = fDir.filePath(QStringLiteral("local.png"));
        QVERIFY(local.save(localPath));

        const QString ok = pictures.BaseUrl() + QStringLiteral("/img/1.png");
        const QString big = large.BaseUrl() + QStringLiteral("/img/2.png");
        const QString gone = missing.BaseUrl() + QStringLiteral("/img/3.png");
        const QString slow = stalled.BaseUrl() + QStringLiteral("/img/4.png");
        const QString file = QUrl::fromLocalFile(localPath).toString();
        QString body = QStringLiteral("<p>text first</p>");
        // Six pictures: a normal one, a large one, a 404, a hanging one, a file URL and a relative
        // path; only the first two should ever be fetched.
        for (const QString& src : {ok, big, gone, slow, file, QStringLiteral("local.png")})
            body += QStringLiteral("<img src=\"%1\"> ").arg(src);

        TResultsBrowser browser;
        // A 1 ms relayout delay lets the relayout that follows an arriving picture happen within
        // the QTRY waits.
        browser.SetRelayoutDelay(1);
        browser.resize(600, 400);
        browser.show();
        browser.OpenPage(WritePage(QStringLiteral("data.html"), body));
        QVERIFY(browser.toPlainText().contains(QStringLiteral("text first")));

        // Only the two pictures that loaded successfully enter the cache; the stalled one remains
        // the single pending fetch.
        QTRY_COMPARE(browser.Pictures().Count(), 2);
        QTRY_COMPARE(browser.Loader()->Pending(), 1); // the stalled one, still waiting
        QCOMPARE(Resource(browser, ok).size(), QSize(40, 30));
        // The 600×300 picture is scaled to 140×70, which keeps its 2:1 ratio.
        QCOMPARE(Resource(browser, big).size(), QSize(140, 70)); // fitted into the box
        QVERIFY(Resource(browser, ok).pixelColor(5, 5) == QColor(Qt::darkCyan));
        for (const QString& src : {gone, slow, file, QStringLiteral("local.png")}) {
            const QImage shown = Resource(browser, src);
            // The red 50×50 local image must never appear, whether it is addressed by file URL or
            // by relative path.
            QVERIFY2(shown.pixelColor(25, 25) != QColor(Qt::red), qPrintable(src));
            QVERIFY2(shown.size() != QSize(50, 50), qPrintable(src));
        }
        QCOMPARE(pictures.RequestCount(), 1);

        // The same picture on the next page comes from the cache.
        browser.OpenPage(
            WritePage(QStringLiteral("data.html"), QStringLiteral("<img src=\"%1\">").arg(ok)));
        // Waits for the new page to be laid out before reading its resource, which comes from the
        // cache without a second request.
        QTRY_VERIFY(browser.document()->size().height() > 0);
        QCOMPARE(Resource(browser, ok).size(), QSize(40, 30));
        QCOMPARE(pictures.RequestCount(), 1);
    }

    void PageIsLaidOutAgainWhenPicturesArrive()
    {
        TCannedServer server({Picture(40, 30)});
        TResultsBrowser browser;
        browser.SetRelayoutDelay(1);
        browser.resize(600, 400);
        browser.show();
        browser.OpenPage(WritePage(QStringLiteral("data.html"),
                                   QStringLiteral("<img src=\"%1/p.png\">").arg(server.BaseUrl())));
        const qreal withPlaceholder = browser.document()->size().height();
        // The placeholder makes the page taller than 70, and once the 30-pixel-high picture
        // replaces it the layout height must shrink.
        QVERIFY(withPlaceholder > 70);
        QTRY_VERIFY(browser.document()->size().height() < withPlaceholder);
    }

    void HostileItemShowsAsTextInTheRealTemplate()
    {
        TTestEnv env;
        // Uses the program's real page template from the resources directory rather than a test
        // page.
        QFile templ(QStringLiteral(BIDLARK_TEST_DATA "/../../resources/_mytmpf.dat"));
        QVERIFY(templ.open(QIODevice::ReadOnly));
        // Contains a tag, closing table markup and an entity, so it would change the page if it
        // were inserted unescaped.
        const QString hostile = QStringLiteral("<img src=x onerror=alert(1)></td></tr>&amp;<b>");
        const TResultPageItem item{QStringLiteral("12\"3"),
                                   hostile,
                                   QStringLiteral("<i>2</i>"),
                                   QStringLiteral("1.00"),
                                   QString(),
                                   QStringLiteral("USD"),
                                   QStringLiteral("pics.test/a.jpg\"><b>x</b>")};
        // The item's rows are joined with CRLF and then placed into the template, and the result
        // is written as UTF-8.
        const QString rows = ResultPageRow(item, QStringLiteral("5s")).join(QStringLiteral("\r\n"));
        const QString page = fDir.filePath(QStringLiteral("data.html"));
        QFile out(page);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(FillResultTemplate(QString::fromUtf8(templ.readAll()), rows).toUtf8());
        out.close();

        TResultsBrowser browser;
        browser.OpenPage(page);
        const QString text = browser.toPlainText();
        // The hostile string appears word for word in the plain text, which shows it was escaped
        // rather than parsed as markup.
        QVERIFY2(text.contains(hostile), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<i>2</i>")));
        // The quote in the picture address did not close the attribute, so no injected bold text
        // appears.
        QVERIFY(!text.contains(QStringLiteral("x</b>")) &&
                !text.contains(QStringLiteral("\"><b>")));

        // One table: the header row and the item's row, seven cells wide... six columns.
        QTextTable* table = nullptr;
        // Takes the first child frame of the root frame that is a table.
        for (QTextFrame* frame : browser.document()->rootFrame()->childFrames())
            if ((table = qobject_cast<QTextTable*>(frame)))
                break;
        QVERIFY(table);
        QCOMPARE(table->rows(), 2);
        QCOMPARE(table->columns(), 6);
    }
};

QTEST_MAIN(TestResultsBrowser)
#include "test_results_browser.moc"
