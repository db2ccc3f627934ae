#pragma once

#include <QColor>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>

// How a column's texts compare when the grid sorts by it. Financial texts lose the prefix (a
// currency sign) and suffix (" USD") before they compare as numbers.
enum class TSortStyle
{
    None,
    Alphabetic,
    Numeric,
    Financial
};

struct TSortFormat
{
    TSortStyle style = TSortStyle::Alphabetic;
    QString prefix;
    QString suffix;
};

// The program's string grid, shared by every list of the program: text cells, HTML cells whose
// links report their anchor, hidden columns that carry a row's values (they move with the row
// when it sorts), a sort format asked per column before each sort, and row colours. Rows are
// counted from 0, the first data row; the header is the table's own header. An empty grid keeps
// one empty data row (ClearGrid).
class TStringGrid : public QTableWidget
{
    Q_OBJECT

public:
    explicit TStringGrid(QWidget* parent = nullptr);

    // Headers and widths of every column, hidden ones included; `hidden` columns are not shown.
    void SetColumns(const QStringList& headers, const QList<int>& widths,
                    const QList<int>& hidden = {});
    // Cells of this column are HTML: drawn as rich text, their links report AnchorClicked.
    void SetColumnHtml(int column, bool html);
    bool IsColumnHtml(int column) const;

    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString& text);
    // An invalid colour gives the row back the grid's own colour.
    void SetRowColor(int row, const QColor& color);
    QColor RowColor(int row) const;

    // Asked before every sort, with the column about to be sorted; without it, texts compare
    // alphabetically, ignoring case.
    std::function<TSortFormat(int column)> onGetFormat;
    // Asked when the user clicks a header; false refuses that sort (the handler may sort another
    // column itself).
    std::function<bool(int column)> onCanSort;

    void SortByColumn(int column, Qt::SortOrder order);
    int SortedColumn() const { return fSortColumn; }
    Qt::SortOrder SortedOrder() const { return fSortOrder; }
    // The format of the sort under way, read by the cells while they compare.
    const TSortFormat& SortFormatInUse() const { return fSortFormat; }

    // The text of an HTML cell without its markup (for sorting and screen readers).
    static QString PlainText(const QString& html);
    // The links of an HTML cell in order, each as its visible text and its anchor.
    static QList<QPair<QString, QString>> Links(const QString& html);

signals:
    // A link in an HTML cell was clicked; the click also counts as a click on the cell.
    void AnchorClicked(int row, int column, const QString& anchor);

protected:
    // The links of an HTML cell as a menu (right button, menu key, Shift+F10): how the keyboard
    // and screen readers, which cannot point at a link inside a cell, reach them.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void HeaderClicked(int column);

    QList<bool> fHtmlColumns;
    int fSortColumn = -1;
    Qt::SortOrder fSortOrder = Qt::AscendingOrder;
    TSortFormat fSortFormat;
};

// Empties the grid down to one empty data row, with the grid's own colour.
void ClearGrid(TStringGrid* grid);

// Draws HTML cells and finds the link under a click.
class THtmlCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit THtmlCellDelegate(TStringGrid* grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The anchor under `pos` (viewport coordinates) in the HTML cell `index`, empty when none.
    QString AnchorAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                     const QPoint& pos) const;

private:
    TStringGrid* fGrid;
};
