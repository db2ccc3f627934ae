// The shared string grid and the message-box wrapper.
#include "untGrid.h"
#include "untMessageBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestGrid : public QObject
{
    Q_OBJECT

private:
    // Sets the row count from the list and fills each given cell; rows may be shorter than the
    // grid, whose columns must be set beforehand.
    static void Fill(TStringGrid& grid, const QList<QStringList>& rows)
    {
        grid.setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                grid.SetCell(r, c, rows[r][c]);
    }
    // Reads one column top to bottom in the current row order, so it shows the effect of a sort.
    static QStringList Column(const TStringGrid& grid, int column)
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r)
            out << grid.Cell(r, column);
        return out;
    }

private slots:
    // Each row gives unsorted texts and their expected ascending order under one sort style.
    void SortFormatsCompareByValueAndHiddenValuesMoveWithTheirRow_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("sorted");
        // Numeric compares 9 < 10 < 100, not the text order 10, 100, 9.
        QTest::newRow("numeric") << int(TSortStyle::Numeric) << QStringList{"10", "9", "100"}
                                 << QStringList{"9", "10", "100"};
        // With the $ prefix, the USD suffix and the thousands comma set aside, this is 9.99 <
        // 12.50 < 1200.00.
        QTest::newRow("financial")
            << int(TSortStyle::Financial) << QStringList{"$12.50 USD", "$9.99 USD", "$1,200.00 USD"}
            << QStringList{"$9.99 USD", "$12.50 USD", "$1,200.00 USD"};
        // Alphabetic compares the visible text without tags or case, giving Alpha, beta, gamma,
        // though the href order is a, z, b.
        QTest::newRow("alphabetic ignores case and markup")
            << int(TSortStyle::Alphabetic)
            << QStringList{"<a href=\"a\">beta</a>", "<a href=\"z\">Alpha</a>",
                           "<a href=\"b\">gamma</a>"}
            << QStringList{"<a href=\"z\">Alpha</a>", "<a href=\"a\">beta</a>",
                           "<a href=\"b\">gamma</a>"};
    }
    void SortFormatsCompareByValueAndHiddenValuesMoveWithTheirRow()
    {
        QFETCH(int, style);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, sorted);
        TStringGrid grid;
        // Value is 100 wide and Id 0 wide; the third list names column 1 as hidden, as checked
        // below.
        grid.SetColumns({"Value", "Id"}, {100, 0}, {1});
        grid.SetColumnHtml(0, true);
        Fill(grid, {{texts[0], "0"}, {texts[1], "1"}, {texts[2], "2"}});
        // onGetFormat supplies the sort format for a column; here every column gets this row's
        // style with the $ and USD parts.
        grid.onGetFormat = [&](int) {
            return TSortFormat{TSortStyle(style), QStringLiteral("$"), QStringLiteral(" USD")};
        };
        grid.SortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(Column(grid, 0), sorted);
        // Each id still equals its text's original index, so whole rows moved in the sort.
        for (int r = 0; r < 3; ++r)
            QCOMPARE(grid.Cell(r, 1), QString::number(texts.indexOf(grid.Cell(r, 0))));
        QVERIFY(grid.isColumnHidden(1));
    }

    void HeaderClickTogglesOrderAndCanBeRedirected()
    {
        TStringGrid grid;
        grid.SetColumns({"A", "Seconds"}, {80, 0}, {1});
        Fill(grid, {{"x", "30"}, {"y", "5"}, {"z", "20"}});
        grid.onGetFormat = [](int) { return TSortFormat{TSortStyle::Numeric, {}, {}}; };
        // A click on column 0 sorts by the hidden seconds instead, flipping on every click.
        grid.onCanSort = [&](int column) {
            // Other columns sort as usual; for column 0 the handler sorts column 1 itself and
            // returns false so the grid does not also sort column 0.
            if (column != 0)
                return true;
            grid.SortByColumn(1,
                              grid.SortedColumn() == 1 && grid.SortedOrder() == Qt::AscendingOrder
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder);
            return false;
        };
        // Starting ascending by seconds, the first click gives 30, 20, 5 and the second 5, 20, 30.
        grid.SortByColumn(1, Qt::AscendingOrder);
        emit grid.horizontalHeader()->sectionClicked(0);
        QCOMPARE(Column(grid, 1), (QStringList{"30", "20", "5"}));
        emit grid.horizontalHeader()->sectionClicked(0);
        QCOMPARE(Column(grid, 1), (QStringList{"5", "20", "30"}));
    }

    void LinkClickReportsItsAnchorAndClearGridLeavesOneEmptyRow()
    {
        TStringGrid grid;
        grid.SetColumns({"Options"}, {300});
        grid.SetColumnHtml(0, true);
        grid.SetCell(0, 0, QStringLiteral("  <a href=\"edit\">Edit</a> | <a href=\"run\">Run</a>"));
        // A row colour is set so the clear below can be seen to drop it.
        grid.SetRowColor(0, QColor(255, 209, 187));
        grid.resize(320, 100);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        // The accessible text is the cell's visible text without markup or leading spaces.
        QCOMPARE(grid.item(0, 0)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Edit | Run"));

        auto* delegate = qobject_cast<THtmlCellDelegate*>(grid.itemDelegate());
        QStyleOptionViewItem option;
        option.initFrom(grid.viewport());
        option.rect = grid.visualItemRect(grid.item(0, 0));
        option.font = grid.font();
        QPoint runAt;
        // Walks the cell's middle line pixel by pixel with the delegate's AnchorAt until it meets
        // the Run link, whose position depends on the font.
        for (int x = option.rect.left(); x < option.rect.right() && runAt.isNull(); ++x)
            if (delegate->AnchorAt(option, grid.model()->index(0, 0),
                                   {x, option.rect.center().y()}) == "run")
                runAt = {x, option.rect.center().y()};
        QVERIFY(!runAt.isNull());
        QSignalSpy anchors(&grid, &TStringGrid::AnchorClicked);
        QSignalSpy clicks(&grid, &QTableWidget::cellClicked);
        // One click on a link gives both the anchor signal, anchor as third argument, and an
        // ordinary cellClicked.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, runAt);
        QTRY_COMPARE(anchors.size(), 1);
        QCOMPARE(anchors[0][2].toString(), QStringLiteral("run"));
        QCOMPARE(clicks.size(), 1);

        // ClearGrid leaves a single row with empty cells and no row colour.
        ClearGrid(&grid);
        QCOMPARE(grid.rowCount(), 1);
        QVERIFY(grid.Cell(0, 0).isEmpty());
        QVERIFY(!grid.RowColor(0).isValid());
    }

    void CellLinksAreReadInOrderWithTheirText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("links"); // text, anchor, text, anchor...
        QTest::newRow("options") << "  <a href=\"edit\">Edit</a> | <a href=\"run\">Run</a>"
                                 << QStringList{"Edit", "edit", "Run", "run"};
        // Formatting inside one link joins into one text; text outside links and line breaks add
        // no entries.
        QTest::newRow("formatted text in one link")
            << "[ <a href=\"config\"><b><u>Con</u></b>fig</a> ]" << QStringList{"Config", "config"};
        QTest::newRow("plain text") << "Brass &amp; clock" << QStringList{};
        QTest::newRow("two lines")
            << "<a href=\"a\">A</a><br><a href=\"b\">B</a>" << QStringList{"A", "a", "B", "b"};
    }

    void CellLinksAreReadInOrderWithTheirText()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, links);
        QStringList flat;
        // Links returns pairs of visible text and href in document order.
        for (const auto& link : TStringGrid::Links(html))
            flat << link.first << link.second;
        QCOMPARE(flat, links);
    }

    void TheMenuKeyOffersTheCurrentCellsLinks()
    {
        TStringGrid grid;
        grid.SetColumns({"Name", "Options"}, {100, 200});
        grid.SetColumnHtml(1, true);
        grid.setRowCount(2);
        for (int r = 0; r < 2; ++r)
            grid.SetCell(r, 1,
                         QStringLiteral("<a href=\"edit\">Edit</a> | <a href=\"run\">Run</a>"));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QSignalSpy anchors(&grid, &TStringGrid::AnchorClicked);

        // On the current cell, choose the second entry as a keyboard user would.
        grid.setCurrentCell(1, 1);
        QStringList offered;
        QTimer::singleShot(0, [&offered] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                offered << a->text();
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // A keyboard menu event acts on the current cell (1, 1) rather than the given position;
        // the timer drives the menu once its own event loop runs.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, {5, 5},
                                  grid.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&grid, &menuKey);
        QCOMPARE(offered, (QStringList{"Edit", "Run"}));
        QTRY_COMPARE(anchors.size(), 1);
        // AnchorClicked carries the row first and the anchor third.
        QCOMPARE(anchors[0][0].toInt(), 1);
        QCOMPARE(anchors[0][2].toString(), QStringLiteral("run"));

        // The right button on the first row, whose entry a screen reader triggers itself: the
        // menu still closes and reports it.
        bool closedByItself = true;
        // Triggers the first action directly, without keys, and the menu must then close on its
        // own.
        QTimer::singleShot(0, [] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                menu->actions().first()->trigger();
        });
        QTimer guard; // ends the test's wait on a menu that stays open
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [&closedByItself] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                closedByItself = false;
                popup->close();
            }
        });
        // Gives the menu two seconds to close before the guard closes it and records the failure.
        guard.start(2000);
        const QPoint onFirstRow = grid.visualRect(grid.model()->index(0, 1)).center();
        QContextMenuEvent rightButton(QContextMenuEvent::Mouse, onFirstRow,
                                      grid.viewport()->mapToGlobal(onFirstRow));
        // A mouse menu event acts on the row under the pointer, row 0, so its first entry gives
        // edit.
        QApplication::sendEvent(grid.viewport(), &rightButton);
        QVERIFY(closedByItself);
        QTRY_COMPARE(anchors.size(), 2);
        QCOMPARE(anchors[1][0].toInt(), 0);
        QCOMPARE(anchors[1][2].toString(), QStringLiteral("edit"));

        // A plain cell has no links to offer: no menu, nothing reported.
        grid.setCurrentCell(0, 0);
        QContextMenuEvent plain(QContextMenuEvent::Keyboard, {5, 5},
                                grid.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&grid, &plain);
        // No popup opens for a cell without links, and the short wait shows no late signal either.
        QVERIFY(!QApplication::activePopupWidget());
        QTest::qWait(10);
        QCOMPARE(anchors.size(), 2);
    }

    void MessageBoxesAreAnsweredAndRecordedInTests()
    {
        TMessageBox::SetAnswering(true);
        TMessageBox::ClearShown();
        // The set answer applies to the next box only.
        TMessageBox::SetNextAnswer(QMessageBox::No);
        QVERIFY(!TMessageBox::AskYesNo(nullptr,
                                       "A new version is available\rDo you want to download?"));
        QVERIFY(TMessageBox::AskYesNo(nullptr, "again")); // default button: Yes
        TMessageBox::Error(nullptr, "Unable to save the alert\rNo name entered for the alert");
        // Every box is recorded in showing order with its icon and text, the \r split kept as
        // given.
        QCOMPARE(TMessageBox::Shown().size(), size_t(3));
        QCOMPARE(TMessageBox::Shown()[2].icon, QMessageBox::Critical);
        QCOMPARE(TMessageBox::Shown()[2].text,
                 QStringLiteral("Unable to save the alert\rNo name entered for the alert"));
    }
};

QTEST_MAIN(TestGrid)
#include "test_grid.moc"
