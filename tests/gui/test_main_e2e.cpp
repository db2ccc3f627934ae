// The program's window against the real service on the demo market.
#include "ServiceProcess.h"
#include "TestEnv.h"
#include "frmMain.h"
#include "untGlobals.h"
#include "untMessageBox.h"
#include "untSettings.h"
#include "untTrayAlert.h"

#include <QFile>
#include <QLabel>
#include <QTest>

// Drives the main window against a running service process. The service's base URL goes into the
// settings before TfMain is built, one automatic alert is saved through TAlert and listed, and its
// Run link is clicked where the grid actually draws it. After the run the test checks the results
// grid, the result labels, the tray alert and the written data.html page. It then moves the
// service's market time on three days, runs again and expects some of the first run's ids to have
// left the results.
class TestMainEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Sorted, so two runs compare as sets of ids whatever order the grid shows them in.
    static QStringList Ids(TStringGrid* grid)
    {
        QStringList ids;
        for (int r = 0; r < grid->rowCount(); ++r)
            ids << grid->Cell(r, 0);
        ids.sort();
        return ids;
    }
    // Clicks the row's "Run" link where the grid draws it.
    static void ClickRun(TStringGrid* grid, int row)
    {
        // Hit-tests the rendered HTML of column 3 along the cell's middle line, one pixel at a
        // time, and clicks the first point whose anchor is "run", so the click lands where a
        // user's would.
        auto* delegate = qobject_cast<THtmlCellDelegate*>(grid->itemDelegate());
        QStyleOptionViewItem option;
        option.initFrom(grid->viewport());
        option.rect = grid->visualItemRect(grid->item(row, 3));
        option.font = grid->font();
        for (int x = option.rect.left(); x < option.rect.right(); ++x) {
            const QPoint at(x, option.rect.center().y());
            if (delegate->AnchorAt(option, grid->model()->index(row, 3), at) == "run") {
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
                return;
            }
        }
        QFAIL("no Run link in the row");
    }

private slots:
    void RunFindsListingsAndEndedOnesLeaveOnTheNextRun()
    {
        TMessageBox::SetAnswering(true);
        TTestEnv env;
        TServiceProcess service;
        TRegistry reg;
        reg.OpenKey(Settings::kSettingsKey, true);
        reg.WriteString(QStringLiteral("servicehost"), service.BaseUrl());
        reg.CloseKey();

        TfMain w;
        {
            TQuery q(w.Connection());
            TAlert alert =
                TAlert::CreateNew(q, QStringLiteral("Brass clocks"), QStringLiteral("brass clock"),
                                  QStringLiteral("United States"));
            alert.SetStartedWithin(6);
            alert.SetAutomaticMode(true);
            alert.SetAutomaticInterval(4);
            alert.Save(q);
        }
        w.LoadAlerts();
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TStringGrid* alerts = w.findChild<TStringGrid*>("sgAlerts");
        TStringGrid* results = w.findChild<TStringGrid*>("sgResultGrid");
        const QString page = gbSavePath + "data.html";

        // Column 5 holds the tick at which the countdown last restarted. A value other than this
        // one shows that the run's completion reset it.
        const QString loaded = alerts->Cell(0, 5);
        QTest::qWait(20);
        ClickRun(alerts, 0);
        // The run has ended when its completion restarted the countdown; the status alone may
        // already show a countdown from a sweep before the queued click started the run.
        QTRY_VERIFY_WITH_TIMEOUT(alerts->Cell(0, 5) != loaded &&
                                     alerts->Cell(0, 2).contains("minute(s)") &&
                                     TebayAuctionsFetch::RunningCount() == 0,
                                 30000);
        QTRY_COMPARE(w.findChild<QLabel*>("lbResultName")->text(), QStringLiteral("Brass clocks"));
        const QStringList first = Ids(results);
        // An empty id would be the blank row the grid keeps when it has no results.
        QVERIFY(first.size() > 1);
        QVERIFY(!first.contains(QString()));
        QCOMPARE(w.findChild<QLabel*>("lbResultCount")->text(), QString::number(first.size()));
        QVERIFY(w.TrayAlert()->MessageCount() >= 1);
        // Another message, such as one from a sweep, may have replaced the alert's own.
        QVERIFY(w.TrayAlert()->CurrentMessage().contains("Brass clocks") ||
                w.TrayAlert()->MessageCount() > 1);
        QFile written(page);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains(first.first().toUtf8()));
        written.close();
        QVERIFY(alerts->Cell(0, 5) != loaded); // the countdown started again

        // Three market days on, the listings that ended leave the table.
        service.Advance(3 * 86400);
        // The second run sees the service 3 * 86400 = 259200 seconds later.
        ClickRun(alerts, 0);
        QTRY_VERIFY_WITH_TIMEOUT(TebayAuctionsFetch::RunningCount() == 0 &&
                                     alerts->Cell(0, 2).contains("minute(s)") &&
                                     Ids(results) != first,
                                 30000);
        // Counts the first run's ids that are missing from the second run's results.
        int gone = 0;
        for (const QString& id : first)
            gone += Ids(results).contains(id) ? 0 : 1;
        QVERIFY(gone > 0);
        w.Quit();
        QCOMPARE(TebayAuctionsFetch::RunningCount(), 0);
        TebayAuctionsFetch::EndShutdown();
    }
};

QTEST_MAIN(TestMainEndToEnd)
#include "test_main_e2e.moc"
