// The main window: creation, the alerts list and its scheduler, results, tray and quitting.
#include "CannedServer.h"
#include "SearchAnswers.h"
#include "TestClock.h"
#include "TestEnv.h"
#include "frmMain.h"
#include "untAlertList.h"
#include "untAutostart.h"
#include "untCrashDialog.h"
#include "untDateFunctions.h"
#include "untGlobals.h"
#include "untMessageBox.h"
#include "untResultsBrowser.h"
#include "untSettings.h"
#include "untShell_gui.h"
#include "untTrayAlert.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace {

// A tick count the test sets; the rest of the clock is real.
class TTickClock : public TClock
{
public:
    // Tests TfMain on its own against a canned search server: creation, failed starts, a broken
    // database, the scheduler sweep, runs and result display, sorting, deleting, the results page,
    // autostart, menu links, minimising and quitting. TTickClock overrides only TickCount, so a
    // test that installs it through TClockScope steps the sweep's time by hand. The autostart
    // double keeps entries in a map, and a shell-open handler records each URL. Each test gets a
    // fresh env and server. Window() writes the server's URL to the settings, builds the window,
    // saves the given alerts through TAlert and calls LoadAlerts. cleanup waits for running
    // fetches before EndShutdown.
    std::uint32_t TickCount() const override { return fTick; }
    std::uint32_t fTick = 0x7FFFFF00u;
};

// Records the entry instead of touching the session's autostart.
class TAutostartDouble : public TAutostart
{
public:
    bool Exists(const QString& name) const override { return fEntries.contains(name); }
    QString CommandLine(const QString& name) const override { return fEntries.value(name); }
    bool Write(const QString& name, const QString& line) override
    {
        fEntries[name] = line;
        return true;
    }
    bool Remove(const QString& name) override
    {
        fEntries.remove(name);
        return true;
    }
    // Maps each name to its command line. init clears it, and a test may seed it before building
    // the window.
    QMap<QString, QString> fEntries;
};

// One listing priced 12.50 GBP that started a day ago and ends endsInSeconds from now. The URL
// ends in the id, so link tests can match it.
TCannedItem Item(const QString& id, const QString& title, int endsInSeconds)
{
    TCannedItem item;
    item.id = id;
    item.title = title;
    item.price = QStringLiteral("12.50");
    item.currency = QStringLiteral("GBP");
    item.start = EbayTime(QDateTime::currentDateTimeUtc().addDays(-1));
    item.end = EbayTime(QDateTime::currentDateTimeUtc().addSecs(endsInSeconds));
    item.url = QStringLiteral("http://item.example/") + id;
    return item;
}

QByteArray Answer(const QList<TCannedItem>& items)
{
    return AnswerXml(EbayTime(QDateTime::currentDateTimeUtc()), items).toUtf8();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TTestEnv> fEnv;
    std::unique_ptr<TCannedServer> fServer;
    TAutostartDouble fAutostart;
    QList<QUrl> fOpened;

    // The window against the canned service, with alerts (name, interval index or -1 for
    // manual) created through TAlert and listed.
    std::unique_ptr<TfMain> Window(const QList<QPair<QString, int>>& alerts = {},
                                   const QStringList& arguments = {})
    {
        TRegistry reg;
        reg.OpenKey(Settings::kSettingsKey, true);
        reg.WriteString(QStringLiteral("servicehost"), fServer->BaseUrl());
        reg.CloseKey();
        auto w = std::make_unique<TfMain>(arguments);
        // An interval of -1 saves a manual alert with interval 0; any other value is saved as the
        // automatic interval index. For example, {"B", 1} is automatic with index 1.
        for (const auto& [name, interval] : alerts) {
            TQuery q(w->Connection());
            TAlert a = TAlert::CreateNew(q, name, QStringLiteral("brass clock"),
                                         QStringLiteral("United States"));
            a.SetStartedWithin(6);
            a.SetAutomaticMode(interval >= 0);
            a.SetAutomaticInterval(std::max(0, interval));
            a.Save(q);
        }
        w->LoadAlerts();
        return w;
    }
    static TStringGrid* Grid(TfMain& w, const char* name)
    {
        return w.findChild<TStringGrid*>(QLatin1String(name));
    }
    static QString Label(TfMain& w, const char* name)
    {
        return w.findChild<QLabel*>(QLatin1String(name))->text();
    }
    static QWidget* Child(TfMain& w, const char* name)
    {
        return w.findChild<QWidget*>(QLatin1String(name));
    }
    // Returns false after 20000 ms if a fetch still runs, so callers wrap it in QVERIFY.
    static bool RunsEnd()
    {
        return QTest::qWaitFor([] { return TebayAuctionsFetch::RunningCount() == 0; }, 20000);
    }

private slots:
    void initTestCase()
    {
        TMessageBox::SetAnswering(true);
        TAutostart::SetCurrent(&fAutostart);
        // Captures this, which outlives every test, so URLs opened by any test land in fOpened
        // until init clears it.
        SetShellOpenHandler([this](const QUrl& url) { fOpened << url; });
    }
    void init()
    {
        fEnv = std::make_unique<TTestEnv>();
        fServer = std::make_unique<TCannedServer>();
        TMessageBox::ClearShown();
        fAutostart.fEntries.clear();
        fOpened.clear();
    }
    void cleanup()
    {
        QVERIFY(RunsEnd());
        TebayAuctionsFetch::EndShutdown();
        fServer.reset();
        fEnv.reset();
    }

    void CreationListsAlertsByNameAndAddsTheTrayIcon()
    {
        // An existing entry with unrelated content still shows the Start with Windows item checked
        // at creation.
        fAutostart.fEntries[QStringLiteral("Bidlark")] = QStringLiteral("another tool's data");
        auto w = Window({{QStringLiteral("Watches"), 0}, {QStringLiteral("clocks"), -1}});
        QCOMPARE(w->windowTitle(), QStringLiteral("Bidlark v2.0.0"));
        QVERIFY(QFile::exists(gbSavePath + "DB.mdb"));
        TStringGrid* alerts = Grid(*w, "sgAlerts");
        QCOMPARE(alerts->rowCount(), 2);
        // Names sort without regard to case. In byte order "Watches" (W is 87) would come before
        // "clocks" (c is 99).
        QCOMPARE(alerts->Cell(0, 0), QStringLiteral("clocks"));
        QCOMPARE(alerts->Cell(1, 0), QStringLiteral("Watches"));
        QCOMPARE(alerts->Cell(1, 2), QStringLiteral("Idle"));
        QVERIFY(alerts->Cell(1, 3).contains(QStringLiteral("<a href=\"run\">Run</a>")));
        // Column 6 holds the interval in milliseconds: index 0 gives 300000 (five minutes) and a
        // manual alert gives 0.
        QCOMPARE(alerts->Cell(1, 6), QStringLiteral("300000"));
        QCOMPARE(alerts->Cell(0, 6), QStringLiteral("0"));
        for (int c = 4; c <= 6; ++c)
            QVERIFY(alerts->isColumnHidden(c));
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("None selected"));
        QVERIFY(Child(*w, "btnDeleteAlert")->isHidden());
        QVERIFY(Child(*w, "btnAddNewAlert")->isEnabled());
        QVERIFY(Child(*w, "pTextImageView")->isHidden());
        QVERIFY(w->TrayIconAdded());
        QVERIFY(w->findChild<QAction*>("StartwithWindows1")->isChecked());
        QCOMPARE(w->tmLoopItemTime()->interval(), 800);
        // Every button needs a visible text or an accessible name; a failure names the button.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            QVERIFY2(!b->text().isEmpty() || !b->accessibleName().isEmpty(),
                     qPrintable(b->objectName()));
    }

    void AFailingStartEndsInTheCrashReportWithAClearText()
    {
        // The data folder cannot be made: a file stands where its parent should be.
        QFile blocker(fEnv->DataHome() + "/Vendaro");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString what;
        // The constructor's exception text is what the crash report shows.
        try {
            TfMain w;
        } catch (const std::exception& e) {
            what = QString::fromUtf8(e.what());
        }
        QVERIFY2(what.contains("The data folder") && what.contains("cannot be created or written"),
                 qPrintable(what));
        // With a report path, the call returns false, and its critical message starts with the
        // start-up text and names the path.
        QVERIFY(!ShowCrashReport(what, "/tmp/crash-1.txt", false));
        QCOMPARE(TMessageBox::Shown().back().icon, QMessageBox::Critical);
        QVERIFY(TMessageBox::Shown().back().text.startsWith("Bidlark could not start:\r\r" + what));
        QVERIFY(TMessageBox::Shown().back().text.contains("/tmp/crash-1.txt"));

        // With Ignore queued as the answer and no path, the call returns true and says that no
        // report was saved.
        TMessageBox::SetNextAnswer(QMessageBox::Ignore);
        QVERIFY(ShowCrashReport("boom", QString(), true));
        QVERIFY(TMessageBox::Shown().back().text.contains("No report could be saved."));
    }

    void ABrokenDatabaseSetAsideIsToldOnceWithItsName()
    {
        const QString folder = fEnv->DataHome() + "/Vendaro/Bidlark/";
        QVERIFY(QDir().mkpath(folder));
        QFile junk(folder + "DB.mdb");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // 4096 bytes that are not a database, where the window expects DB.mdb.
        junk.write(QByteArray(4096, '\x5a'));
        junk.close();
        // The first start sets the file aside once and names the copy in one message. The second
        // start opens the new database, leaves the single broken copy and says nothing.
        for (int start = 0; start < 2; ++start) {
            TMessageBox::ClearShown();
            auto w = Window();
            w->ShowAtStart();
            QTest::qWait(50);
            const auto broken = QDir(folder).entryList({"DB.mdb.broken-*"});
            QCOMPARE(broken.size(), 1);
            if (start == 0) {
                QCOMPARE(TMessageBox::Shown().size(), size_t(1));
                QVERIFY(TMessageBox::Shown()[0].text.contains(broken[0]));
            } else {
                QVERIFY(TMessageBox::Shown().empty()); // the new database opens: nothing to tell
            }
        }
    }

    void SweepCountsDownAndStartsDueAlertsAcrossTheTickWrap()
    {
        TTickClock clock;
        clock.fTick = 0xFFFFFFFFu - 1000; // the countdown crosses the wrap to 0
        TClockScope scope(&clock);
        fServer->Add(TCannedServer::Body(Answer({})));
        auto w = Window({{QStringLiteral("Five"), 0}, {QStringLiteral("Manual"), -1}});
        TStringGrid* alerts = Grid(*w, "sgAlerts");
        // The tick starts at 4294966295 (0xFFFFFFFF minus 1000). After 800 ms, 299200 of Five's
        // 300000 ms are left, shown as 4 minutes and 59 seconds.
        clock.fTick += 800;
        w->tmLoopItemTimeTimer();
        // After the first sweep the timer runs every 5000 ms instead of every 800 ms.
        QCOMPARE(w->tmLoopItemTime()->interval(), 5000);
        QCOMPARE(alerts->Cell(0, 2), QStringLiteral("4 minute(s) and 59 seconds"));
        QCOMPARE(alerts->Cell(1, 2), QStringLiteral("Idle"));
        // Adding 299199 wraps the uint32 tick past 0 to 298998 and makes 299999 ms since the
        // countdown began. That is one short, so nothing is requested.
        clock.fTick += 299199;
        w->tmLoopItemTimeTimer();
        QCOMPARE(fServer->RequestCount(), 0);
        // The last millisecond reaches 300000 at tick 298999. The alert is due even though the
        // tick is now smaller than where the countdown began.
        clock.fTick += 1;
        w->tmLoopItemTimeTimer();
        QVERIFY(RunsEnd());
        QCOMPARE(fServer->RequestCount(), 1);
        // The completion report restarted the countdown at the tick it ran.
        QCOMPARE(alerts->Cell(0, 2), QStringLiteral("5 minute(s) and 0 seconds"));
        // 298999 is the wrapped tick at which the run completed.
        QCOMPARE(alerts->Cell(0, 5), QString::number(clock.fTick));
    }

    void RunShowsEscapedResultsAndBusyRowsIgnoreRun()
    {
        const QString hostile = QStringLiteral("<img src=x onerror=alert(1)></td></tr>&amp;");
        // The first answer never comes, so the run stays busy.
        fServer->Add(TCannedServer::Hang());
        auto w = Window({{QStringLiteral("Clocks"), -1}});
        TStringGrid* alerts = Grid(*w, "sgAlerts");
        w->sgAlertsAnchorClick(0, QStringLiteral("run"));
        QTRY_COMPARE(alerts->Cell(0, 2), QStringLiteral("Fetching data"));
        w->sgAlertsAnchorClick(0, QStringLiteral("run")); // busy: ignored
        QTest::qWait(200);
        // The second click started neither a fetch nor a request.
        QCOMPARE(TebayAuctionsFetch::RunningCount(), 1);
        QCOMPARE(fServer->RequestCount(), 1);
        TebayAuctionsFetch::BeginShutdown(); // ends the hanging fetch
        QVERIFY(RunsEnd());
        TebayAuctionsFetch::EndShutdown();

        fServer->Add(TCannedServer::Body(
            Answer({Item("110000000001", hostile, 7200), Item("110000000002", "Plain", 60)})));
        w->LoadAlerts();
        w->sgAlertsAnchorClick(0, QStringLiteral("run"));
        QVERIFY(RunsEnd());
        // Nothing was shown: the finished run shows its own results.
        TStringGrid* results = Grid(*w, "sgResultGrid");
        QTRY_COMPARE(Label(*w, "lbResultName"), QStringLiteral("Clocks"));
        QCOMPARE(Label(*w, "lbResultCount"), QStringLiteral("2"));
        QCOMPARE(results->rowCount(), 2);
        QCOMPARE(results->Cell(0, 0), QStringLiteral("110000000002")); // the smaller age first
        // The & of "&amp;" in the title is escaped again, giving &amp;amp;, and the tags become
        // text inside the item's link.
        QCOMPARE(results->Cell(1, 1),
                 QStringLiteral("<a href=\"http://item.example/110000000001\">&lt;img src=x "
                                "onerror=alert(1)&gt;&lt;/td&gt;&lt;/tr&gt;&amp;amp;</a>"));
        // PlainText undoes the escaping and returns the title exactly.
        QCOMPARE(TStringGrid::PlainText(results->Cell(1, 1)), hostile);
        // Row 0 is the listing that ends in 60 seconds.
        QCOMPARE(results->RowColor(0), QColor(255, 209, 187));
        QCOMPARE(results->horizontalHeaderItem(5)->text(), QStringLiteral(" Ending "));
        QVERIFY(!Child(*w, "btnDeleteAlert")->isHidden());
        QCOMPARE(alerts->Cell(0, 2), QStringLiteral("Idle"));
        QFile page(gbSavePath + "data.html");
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        QVERIFY(html.contains("&lt;img src=x onerror=alert(1)&gt;&lt;/td&gt;&lt;/tr&gt;&amp;amp;"));
        QVERIFY(!html.contains("<img src=x"));
        // The page opens when its view is chosen, and shows the title as text.
        auto* browser = w->findChild<TResultsBrowser*>("wbResults");
        // The browser loads nothing until the text and image view is chosen.
        QVERIFY(browser->toPlainText().isEmpty());
        w->aTextImageViewExecute();
        QCOMPARE(browser->source(), QUrl::fromLocalFile(gbSavePath + "data.html"));
        QVERIFY(browser->toPlainText().contains(hostile));
        w->aTableViewExecute();
        QCOMPARE(w->TrayAlert()->MessageCount(), 1);
        // The run with new items left one tray message, and the tray alert is shown.
        QVERIFY(w->TrayAlert()->isVisible());

        // A pop-up link while the window is in the tray shows the window and that alert.
        w->ClearResults();
        w->hide();
        emit w->TrayAlert()->AnchorClicked(QString::number(w->Scheduler().Row(0).id));
        QVERIFY(w->isVisible());
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("Clocks"));
    }

    void ResultsSortByTypeAndTheTimeHeaderSortsBySeconds()
    {
        // The listings end in 500, 7000 and 3000 seconds, so the default order by ending time is
        // 9, 100000000000, 10.
        fServer->Add(TCannedServer::Body(
            Answer({Item("9", "b", 500), Item("10", "A", 7000), Item("100000000000", "c", 3000)})));
        auto w = Window({{QStringLiteral("Clocks"), -1}});
        w->sgAlertsAnchorClick(0, QStringLiteral("run"));
        QVERIFY(RunsEnd());
        TStringGrid* results = Grid(*w, "sgResultGrid");
        QTRY_COMPARE(results->rowCount(), 3);
        const auto column = [&](int c) {
            QStringList out;
            for (int r = 0; r < results->rowCount(); ++r)
                out << results->Cell(r, c);
            return out;
        };
        QCOMPARE(column(0), (QStringList{"9", "100000000000", "10"}));
        // Column 3 is a financial column with a £ prefix and the item's currency as a suffix.
        QCOMPARE(w->sgResultGridGetFormat(3).style, TSortStyle::Financial);
        QCOMPARE(w->sgResultGridGetFormat(3).suffix, QStringLiteral(" GBP"));
        QCOMPARE(w->sgResultGridGetFormat(3).prefix, QStringLiteral("£"));
        QCOMPARE(results->Cell(0, 3), QStringLiteral("£12.50 GBP"));
        QCOMPARE(w->sgResultGridGetFormat(4).style, TSortStyle::None); // no buy-now price
        results->SortByColumn(0, Qt::AscendingOrder);
        // Ids sort as numbers. As text the order would be 10, 100000000000, 9.
        QCOMPARE(column(0), (QStringList{"9", "10", "100000000000"}));
        // The time header sorts by the hidden seconds: largest first, then smallest again.
        w->sgResultGridCanSort(5);
        // Each call sorts the rows by seconds left, here 500, 3000, 7000, and returns false. The
        // next call reverses the order.
        QCOMPARE(column(0), (QStringList{"9", "100000000000", "10"}));
        QVERIFY(!w->sgResultGridCanSort(5));
        QCOMPARE(column(0), (QStringList{"10", "100000000000", "9"}));
        QVERIFY(!w->sgResultGridCanSort(5));
        QCOMPARE(column(0), (QStringList{"9", "100000000000", "10"}));

        // A link on a result row goes to the shell handler as a URL built around the item's id,
        // 10.
        w->sgResultGridAnchorClick(2, QStringLiteral("http://item.example/10"));
        QCOMPARE(fOpened.size(), 1);
        QVERIFY(fOpened[0].toString().contains(QStringLiteral("&ext=10&item=10")));
    }

    void DeletingTheShownAlertClearsTheResults()
    {
        auto w = Window({{QStringLiteral("A"), -1}, {QStringLiteral("B"), 1}});
        w->sgAlertsClickCell(1, 0);
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("B"));
        w->sgAlertsAnchorClick(0, QStringLiteral("delete")); // another alert: results stay
        QCOMPARE(Grid(*w, "sgAlerts")->rowCount(), 1);
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("B"));
        w->aTextImageViewExecute();
        // The menu delete takes the shown alert, B, and clears everything that showed it, the text
        // and image view included.
        w->findChild<QAction*>("aDeleteAlert")->trigger();
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("None selected"));
        // The empty count is padded with three spaces.
        QCOMPARE(Label(*w, "lbResultCount"), QStringLiteral("   0"));
        QVERIFY(Child(*w, "btnDeleteAlert")->isHidden());
        QVERIFY(Child(*w, "pTextImageView")->isHidden());
        TStringGrid* alerts = Grid(*w, "sgAlerts");
        QCOMPARE(alerts->rowCount(), 1);
        QVERIFY(alerts->Cell(0, 0).isEmpty());
        w->sgAlertsClickCell(0, 0); // the empty row does nothing
        // A sweep over the blank row shows nothing either.
        w->tmLoopItemTimeTimer();
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("None selected"));
    }

    void ARefusedDeleteIsToldAndKeepsTheAlertAndItsResults()
    {
        auto w = Window({{QStringLiteral("A"), -1}, {QStringLiteral("B"), -1}});
        w->sgAlertsClickCell(0, 0);
        TQuery q(w->Connection());
        ExecQuery(&q, QStringLiteral("PRAGMA query_only=1"), 0, {}); // as a read-only file does
        // Both delete paths, the menu and the row's link, fail with the same critical message.
        w->findChild<QAction*>("aDeleteAlert")->trigger();
        w->sgAlertsAnchorClick(1, QStringLiteral("delete"));
        // Writes are turned back on so the rest of the test and its cleanup can use the database.
        ExecQuery(&q, QStringLiteral("PRAGMA query_only=0"), 0, {});
        QCOMPARE(TMessageBox::Shown().size(), size_t(2));
        for (const TMessageBox::TShown& shown : TMessageBox::Shown()) {
            QCOMPARE(shown.icon, QMessageBox::Critical);
            QCOMPARE(
                shown.text,
                QStringLiteral("Unable to delete the alert\rThe database file cannot be written."));
        }
        QCOMPARE(Grid(*w, "sgAlerts")->rowCount(), 2);
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("A"));
        QVERIFY(!Child(*w, "btnDeleteAlert")->isHidden());
        // Reloading from the database still finds both alerts.
        QCOMPARE(LoadAlertList(w->Connection()).size(), size_t(2));
    }

    void APageThatCannotBeWrittenLeavesTheLabelsWithTheTable()
    {
        auto w = Window({{QStringLiteral("A"), -1}, {QStringLiteral("B"), -1}});
        w->sgAlertsClickCell(0, 0);
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("A"));
        const QString page = gbSavePath + QStringLiteral("data.html");
        QVERIFY(QFile::remove(page));
        QVERIFY(QDir().mkdir(page)); // unwritable, even for root
        // The text and image view is chosen while the page cannot be written.
        w->aTextImageViewExecute();
        w->sgAlertsClickCell(1, 0);
        // The label follows the new alert even though its page failed.
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("B"));
        QVERIFY(w->findChild<TResultsBrowser*>("wbResults")
                    ->toPlainText()
                    .contains(QStringLiteral("could not be written")));
        // "Delete Alert" takes the alert whose results are shown, not the one shown before.
        w->findChild<QAction*>("aDeleteAlert")->trigger();
        const std::vector<TAlert> left = LoadAlertList(w->Connection());
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(left.front().Name(), QStringLiteral("A"));
    }

    void SortingTheListKeepsEachRowsSchedulerValues()
    {
        auto w = Window({{QStringLiteral("a"), 4}, {QStringLiteral("b"), -1}});
        TStringGrid* alerts = Grid(*w, "sgAlerts");
        // Column 4 holds the alert's id. After sorting, the id must move with its name, and the
        // scheduler's row 1 must carry the same id.
        const QString idOfA = alerts->Cell(0, 4);
        alerts->SortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(alerts->Cell(1, 0), QStringLiteral("a"));
        QCOMPARE(alerts->Cell(1, 4), idOfA);
        QCOMPARE(w->Scheduler().Row(1).id, idOfA.toInt());
        // The sweep writes each row's status from that row's own scheduler values: a countdown for
        // automatic a, and Idle for manual b.
        w->tmLoopItemTimeTimer();
        QVERIFY(alerts->Cell(1, 2).contains(QStringLiteral("minute(s)")));
        QCOMPARE(alerts->Cell(0, 2), QStringLiteral("Idle"));
        // A click on any cell of the row, here column 2, shows that row's alert.
        w->sgAlertsClickCell(1, 2);
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("a"));
    }

    void MissingTemplateIsReportedAndNothingIsLoaded()
    {
        auto w = Window({{QStringLiteral("A"), -1}});
        // Before ShowResults, the global template file name is pointed at a file that does not
        // exist.
        gbTemplateFile = QStringLiteral("no-such-template.dat");
        w->ShowResults(w->Scheduler().Row(0).id);
        QCOMPARE(TMessageBox::Shown().size(), size_t(1));
        QCOMPARE(TMessageBox::Shown()[0].text,
                 QStringLiteral("Unable to locate template file, reinstall!"));
        QCOMPARE(Label(*w, "lbResultName"), QStringLiteral("None selected"));
        // No page is written when the template is missing.
        QVERIFY(!QFile::exists(gbSavePath + "data.html"));
    }

    void StartWithWindowsWritesAndRemovesTheEntry()
    {
        auto w = Window();
        QAction* item = w->findChild<QAction*>("StartwithWindows1");
        QVERIFY(!item->isChecked());
        item->trigger();
        QVERIFY(item->isChecked());
        // The entry is the program's native path, two spaces and -minimize.
        QCOMPARE(fAutostart.fEntries.value("Bidlark"),
                 QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + "  -minimize");
        item->trigger();
        QVERIFY(fAutostart.fEntries.isEmpty());

        // Each menu link opens a page under the service's base URL, recorded in order.
        w->findChild<QAction*>("Donate1")->trigger();
        w->findChild<QAction*>("ShareBidlark1")->trigger();
        w->findChild<QAction*>("VideoTutorial1")->trigger();
        QCOMPARE(fOpened, (QList<QUrl>{QUrl(fServer->BaseUrl() + "/donate/"),
                                       QUrl(fServer->BaseUrl() + "/share/"),
                                       QUrl(fServer->BaseUrl() + "/tutorial/")}));
    }

    // The test platform has no notification area: minimising must not hide the window where
    // nothing could bring it back.
    void WithoutATrayTheWindowMinimisesToTheTaskbar()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // Started with -minimize, the window is shown minimised rather than hidden.
        auto w = Window({}, {QStringLiteral("-minimize")});
        w->ShowAtStart();
        QVERIFY(w->isVisible());
        QVERIFY(w->isMinimized());
        w->RestoreFromTray();
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());
        // Hiding to the tray leaves the window visible here.
        w->HideToTray();
        QTest::qWait(50);
        QVERIFY(w->isVisible());
    }

    void QuitDuringTheRetryPauseStopsTheSearchCleanly()
    {
        // An empty body is the only answer. The run reports an error and pauses before trying
        // again.
        fServer->Add(TCannedServer::Body(QByteArray(), 500));
        auto w = Window({{QStringLiteral("Clocks"), -1}});
        w->sgAlertsAnchorClick(0, QStringLiteral("run"));
        QTRY_COMPARE(Grid(*w, "sgAlerts")->Cell(0, 2), QStringLiteral("Error - waiting 10 sec"));
        const int requests = fServer->RequestCount();
        w->Quit();
        // Quit returns only when the search has stopped, and no fetch follows the pause.
        QCOMPARE(TebayAuctionsFetch::RunningCount(), 0);
        QCOMPARE(fServer->RequestCount(), requests); // no second fetch after the pause
        w.reset();
        // Destroying the window clears the global fMain.
        QVERIFY(fMain == nullptr);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
