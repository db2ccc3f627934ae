// The shared string grid and the message-box wrapper.
#include "untGrid.h"
#include "untMessageBox.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

class TestGrid : public QObject
{
    Q_OBJECT

private:
    static void Fill(TStringGrid& grid, const QList<QStringList>& rows)
    {
        grid.setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                grid.SetCell(r, c, rows[r][c]);
    }
    static QStringList Column(const TStringGrid& grid, int column)
    {
        QStringList out;
        for (int r = 0; r < grid.rowCount(); ++r)
            out << grid.Cell(r, column);
        return out;
    }

private slots:
    void SortFormatsCompareByValueAndHiddenValuesMoveWithTheirRow_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numeric") << int(TSortStyle::Numeric) << QStringList{"10", "9", "100"}
                                 << QStringList{"9", "10", "100"};
        QTest::newRow("financial")
            << int(TSortStyle::Financial) << QStringList{"$12.50 USD", "$9.99 USD", "$1,200.00 USD"}
            << QStringList{"$9.99 USD", "$12.50 USD", "$1,200.00 USD"};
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
        grid.SetColumns({"Value", "Id"}, {100, 0}, {1});
        grid.SetColumnHtml(0, true);
        Fill(grid, {{texts[0], "0"}, {texts[1], "1"}, {texts[2], "2"}});
        grid.onGetFormat = [&](int) {
            return TSortFormat{TSortStyle(style), QStringLiteral("$"), QStringLiteral(" USD")};
        };
        grid.SortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(Column(grid, 0), sorted);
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
            if (column != 0)
                return true;
            grid.SortByColumn(1,
                              grid.SortedColumn() == 1 && grid.SortedOrder() == Qt::AscendingOrder
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder);
            return false;
        };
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
        grid.SetRowColor(0, QColor(255, 209, 187));
        grid.resize(320, 100);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.item(0, 0)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Edit | Run"));

        auto* delegate = qobject_cast<THtmlCellDelegate*>(grid.itemDelegate());
        QStyleOptionViewItem option;
        option.initFrom(grid.viewport());
        option.rect = grid.visualItemRect(grid.item(0, 0));
        option.font = grid.font();
        QPoint runAt;
        for (int x = option.rect.left(); x < option.rect.right() && runAt.isNull(); ++x)
            if (delegate->AnchorAt(option, grid.model()->index(0, 0),
                                   {x, option.rect.center().y()}) == "run")
                runAt = {x, option.rect.center().y()};
        QVERIFY(!runAt.isNull());
        QSignalSpy anchors(&grid, &TStringGrid::AnchorClicked);
        QSignalSpy clicks(&grid, &QTableWidget::cellClicked);
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, runAt);
        QTRY_COMPARE(anchors.size(), 1);
        QCOMPARE(anchors[0][2].toString(), QStringLiteral("run"));
        QCOMPARE(clicks.size(), 1);

        ClearGrid(&grid);
        QCOMPARE(grid.rowCount(), 1);
        QVERIFY(grid.Cell(0, 0).isEmpty());
        QVERIFY(!grid.RowColor(0).isValid());
    }

    void MessageBoxesAreAnsweredAndRecordedInTests()
    {
        TMessageBox::SetAnswering(true);
        TMessageBox::ClearShown();
        TMessageBox::SetNextAnswer(QMessageBox::No);
        QVERIFY(!TMessageBox::AskYesNo(nullptr,
                                       "A new version is available\rDo you want to download?"));
        QVERIFY(TMessageBox::AskYesNo(nullptr, "again")); // default button: Yes
        TMessageBox::Error(nullptr, "Unable to save the alert\rNo name entered for the alert");
        QCOMPARE(TMessageBox::Shown().size(), size_t(3));
        QCOMPARE(TMessageBox::Shown()[2].icon, QMessageBox::Critical);
        QCOMPARE(TMessageBox::Shown()[2].text,
                 QStringLiteral("Unable to save the alert\rNo name entered for the alert"));
    }
};

QTEST_MAIN(TestGrid)
#include "test_grid.moc"
