// The proxy window: loading, the enable rule, the port's key filter, storing on close, and a
// search that then goes through a proxy.
#include "FetchRecorder.h"
#include "LoopbackProxy.h"
#include "SearchDb.h"
#include "ServiceProcess.h"
#include "TestEnv.h"
#include "dlgProxy.h"
#include "untMessageBox.h"
#include "untProxySettings.h"
#include "untSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

class TestProxy : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestEnv> fEnv;
    // Held as a member so that cleanup destroys the window before the test environment is reset.
    std::unique_ptr<TdProxy> fWindow;

    // Each call replaces any earlier window, so the accessors below always look inside the newest
    // one.
    TdProxy& Window()
    {
        fWindow = std::make_unique<TdProxy>();
        return *fWindow;
    }
    // The accessors search by object name and dereference fWindow, so Window() must be called
    // first.
    QCheckBox* UseProxy() const { return fWindow->findChild<QCheckBox*>("cbUseProxy"); }
    QLineEdit* Host() const { return fWindow->findChild<QLineEdit*>("edProxyHost"); }
    QLineEdit* Port() const { return fWindow->findChild<QLineEdit*>("edProxyPort"); }
    QPushButton* Close() const { return fWindow->findChild<QPushButton*>("btnClose"); }
    // On the box itself: the check box is wider than its box and text.
    void ClickUseProxy() const
    {
        // Clicks 8 pixels from the left edge at half the height (for example (8, 10) on a 20-pixel
        // box), so the click lands on the box and not on empty space beside the text.
        QTest::mouseClick(UseProxy(), Qt::LeftButton, {}, QPoint(8, UseProxy()->height() / 2));
    }
    // An int value goes through WriteInteger and anything else through WriteString; for example
    // useproxy 7 is stored as a number and proxyport "3128" as text.
    static void Store(const QString& name, const QVariant& value)
    {
        TRegistry r;
        r.OpenKey(Settings::kProxyKey, true);
        if (value.typeId() == QMetaType::Int)
            r.WriteInteger(name, value.toInt());
        else
            r.WriteString(name, value.toString());
    }

private slots:
    void init()
    {
        fEnv = std::make_unique<TTestEnv>();
        // Resets the process-wide current proxy so that a value made current by one test cannot
        // carry into the next.
        ProxySettings::SetCurrent({});
        TMessageBox::SetAnswering(true);
        TMessageBox::ClearShown();
    }
    void cleanup()
    {
        fWindow.reset();
        ProxySettings::SetCurrent({});
        TMessageBox::SetAnswering(false);
        TMessageBox::ClearShown();
        fEnv.reset();
    }

    void TextsNamesAndLabelsOfTheEdits()
    {
        TdProxy& w = Window();
        QCOMPARE(w.windowTitle(), QStringLiteral("Proxy Settings"));
        QCOMPARE(w.findChild<QLabel*>("lbProxyInformation")->text(),
                 QStringLiteral("If you use a proxy server to view websites then check the box "
                                "below and enter the server address and port number."));
        QCOMPARE(UseProxy()->text(), QStringLiteral("Use proxy server"));
        QCOMPARE(w.findChild<QLabel*>("lbServerAddress")->buddy(), Host());
        QCOMPARE(w.findChild<QLabel*>("lbServerPort")->buddy(), Port());
        QCOMPARE(Close()->text(), QStringLiteral("Close"));
    }

    void CreationLoadsTheStoredSettingsAndMakesThemCurrent_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("use");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("nothing stored") << QVariantMap{} << false << ""
                                        << "";
        // A stored 7 still counts as switched on, while the host and port load as empty.
        QTest::newRow("only the switch, any non-zero") << QVariantMap{{"useproxy", 7}} << true << ""
                                                       << "";
        QTest::newRow("all three")
            << QVariantMap{{"useproxy", 1}, {"proxyserv", "proxy.lan"}, {"proxyport", "3128"}}
            << true << "proxy.lan"
            << "3128";
        // With the switch at 0, the host and port still load into the edits, but the edits stay
        // disabled.
        QTest::newRow("switched off")
            << QVariantMap{{"useproxy", 0}, {"proxyserv", "proxy.lan"}, {"proxyport", "3128"}}
            << false << "proxy.lan"
            << "3128";
    }
    void CreationLoadsTheStoredSettingsAndMakesThemCurrent()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(bool, use);
        QFETCH(QString, host);
        QFETCH(QString, port);
        // The values are written before the window exists because creating the window is what
        // loads them.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            Store(it.key(), it.value());
        Window();
        QCOMPARE(UseProxy()->isChecked(), use);
        QCOMPARE(Host()->text(), host);
        QCOMPARE(Port()->text(), port);
        QCOMPARE(Host()->isEnabled(), use);
        QCOMPARE(Port()->isEnabled(), use);
        const TProxySettings current = ProxySettings::Current();
        QCOMPARE(current.useProxy, use);
        QCOMPARE(current.server, host);
        QCOMPARE(current.port, port);
    }

    void EditsFollowTheCheckBoxAndThePortTakesDigitsAndDots()
    {
        Window().show();
        ClickUseProxy();
        QVERIFY(Host()->isEnabled() && Port()->isEnabled());
        Port()->setFocus();
        // From "a8-0 8x0." only the digits and the dot get through, which leaves "8080.".
        QTest::keyClicks(Port(), "a8-0 8x0.");
        QCOMPARE(Port()->text(), QStringLiteral("8080."));
        // Backspace still reaches the edit despite the key filter.
        QTest::keyClick(Port(), Qt::Key_Backspace);
        QCOMPARE(Port()->text(), QStringLiteral("8080"));
        ClickUseProxy();
        QVERIFY(!Host()->isEnabled() && !Port()->isEnabled());
    }

    void CloseButtonWantsBothSettingsButTheFrameStoresThemAsTheyStand()
    {
        TdProxy& w = Window();
        w.show();
        ClickUseProxy();
        QTest::keyClicks(Host(), "proxy.lan");
        // The port is still empty here, so the button shows a single critical box and keeps the
        // window open.
        QTest::mouseClick(Close(), Qt::LeftButton);
        QCOMPARE(TMessageBox::Shown().size(), std::size_t(1));
        QCOMPARE(TMessageBox::Shown().front().text, QStringLiteral("You have missed a setting"));
        QCOMPARE(TMessageBox::Shown().front().icon, QMessageBox::Critical);
        QVERIFY(w.isVisible());
        // The button stored nothing and made nothing current.
        QVERIFY(!Settings::ReadProxy().useProxy.has_value()); // nothing stored
        QVERIFY(!ProxySettings::Current().useProxy);

        // Closing through the frame skips the check and stores the settings as they stand,
        // including the empty port.
        w.close(); // the frame
        QVERIFY(!w.isVisible());
        const Settings::ProxyValues stored = Settings::ReadProxy();
        QCOMPARE(stored.useProxy, std::optional<bool>(true));
        QCOMPARE(stored.server, std::optional<QString>("proxy.lan"));
        QCOMPARE(stored.port, std::optional<QString>(""));
        QVERIFY(ProxySettings::Current().useProxy);
    }

    void SearchGoesThroughTheProxyOnceClosedAndNotAfterItIsSwitchedOff()
    {
        EnsureApplication();
        TServiceProcess service;
        TLoopbackProxy proxy;
        TSearchDb db;
        const int id =
            db.AddAlert("Clocks", "brass clock", [](TAlert& a) { a.SetStartedWithin(6); });
        TFetchRecord record;
        TFetchRecorder reports(&record);
        // Starts one fetch and waits up to 60 s for the recorder's finished count to rise,
        // returning false if it never does.
        auto search = [&] {
            const int before = record.finished;
            TebayAuctionsFetch::Create(id, db.Connection(), &reports, &reports, service.BaseUrl());
            return QTest::qWaitFor([&] { return record.finished > before; }, 60000);
        };

        TdProxy& w = Window();
        w.show();
        ClickUseProxy();
        QTest::keyClicks(Host(), "127.0.0.1");
        QTest::keyClicks(Port(), QString::number(proxy.Port()));
        QTest::mouseClick(Close(), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(search());
        // Exactly one request reached the loopback proxy, and its target is the full service URL
        // with the search query.
        QCOMPARE(proxy.Targets().size(), 1);
        QVERIFY(proxy.Targets().at(0).startsWith(service.BaseUrl() +
                                                 "/ebayAPI/bidlark/bidlark.php?query="));
        QVERIFY(!db.Items(id).isEmpty());

        w.show();
        // This click unticks the box, so closing stores the proxy as switched off.
        ClickUseProxy();
        QTest::mouseClick(Close(), Qt::LeftButton);
        QVERIFY(search());
        // The count stays at 1, so the second search did not pass through the proxy.
        QCOMPARE(proxy.Targets().size(), 1);

        // The shutdown sequence waits up to 10 s for running fetches before ending, so no fetch
        // outlives the service and database objects.
        TebayAuctionsFetch::BeginShutdown();
        QVERIFY(TebayAuctionsFetch::WaitForRunning(10000));
        TebayAuctionsFetch::EndShutdown();
    }
};

QTEST_MAIN(TestProxy)
#include "test_proxy.moc"
