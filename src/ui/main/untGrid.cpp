/*
 * A read-only table whose rows are selected whole, one at a time, and whose columns can be marked
 * as HTML. For those columns a delegate paints the cells as rich text and turns a click on a link
 * into a queued AnchorClicked signal. A context menu offers the same links. Sorting runs through
 * header clicks or SortByColumn, which stores the column's TSortFormat so that each TGridItem
 * compares by it during sortItems. ClearGrid empties a grid back to one blank row.
 */
#include "untGrid.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// Row height in pixels; the header is two pixels taller.
constexpr int kRowHeight = 20;
// Margin around rich text, used both when painting and when hit-testing links, so the two layouts
// agree.
constexpr int kCellMargin = 2;
// The selection colour of every list: #E4EBF8, with black text on it.
const QColor kSelectionColor(0xE4, 0xEB, 0xF8);

// Reads a cell as a number for sorting. For Financial, the prefix, suffix and thousands commas are
// stripped first, so with prefix "$" the text "$1,234.50" gives 1234.5. Text that cannot be parsed
// counts as 0 and sorts among the zeros.
double NumberOf(QString text, const TSortFormat& format)
{
    text = text.trimmed();
    if (format.style == TSortStyle::Financial) {
        if (!format.prefix.isEmpty() && text.startsWith(format.prefix))
            text.remove(0, format.prefix.size());
        if (!format.suffix.isEmpty() && text.endsWith(format.suffix))
            text.chop(format.suffix.size());
        text.remove(QLatin1Char(','));
    }
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

// A cell that compares by the grid's sort format in use.
class TGridItem : public QTableWidgetItem
{
public:
    explicit TGridItem(const QString& text) : QTableWidgetItem(text, UserType) {}

    QTableWidgetItem* clone() const override { return new TGridItem(*this); }

    QVariant data(int role) const override
    {
        if (role == Qt::AccessibleTextRole) {
            auto* grid = qobject_cast<TStringGrid*>(tableWidget());
            const QString text = QTableWidgetItem::data(Qt::DisplayRole).toString();
            if (grid && grid->IsColumnHtml(column()))
                return TStringGrid::PlainText(text);
            return text;
        }
        return QTableWidgetItem::data(role);
    }

    // sortItems calls this, and it reads the format that SortByColumn stored just before sorting.
    // None keeps case-sensitive string order. Alphabetic compares case-insensitively, using the
    // tag-free text for HTML columns. An item outside a TStringGrid falls back to plain string
    // order.
    bool operator<(const QTableWidgetItem& other) const override
    {
        auto* grid = qobject_cast<TStringGrid*>(tableWidget());
        const QString a = text();
        const QString b = other.text();
        if (!grid)
            return a < b;
        const TSortFormat& format = grid->SortFormatInUse();
        switch (format.style) {
        case TSortStyle::Numeric:
        case TSortStyle::Financial:
            return NumberOf(a, format) < NumberOf(b, format);
        case TSortStyle::None:
            return a < b;
        case TSortStyle::Alphabetic:
            break;
        }
        if (grid->IsColumnHtml(column()))
            return TStringGrid::PlainText(a).compare(TStringGrid::PlainText(b),
                                                     Qt::CaseInsensitive) < 0;
        return a.compare(b, Qt::CaseInsensitive) < 0;
    }
};

// Painting and hit-testing both build the document here, so link positions match what is drawn.
void PrepareDocument(QTextDocument& doc, const QStyleOptionViewItem& option, const QString& html)
{
    doc.setDocumentMargin(kCellMargin);
    doc.setDefaultFont(option.font);
    doc.setHtml(html);
}

QPointF DocumentOrigin(const QTextDocument& doc, const QRect& rect)
{
    // Centres the text vertically, but never above the cell's top when the text is taller than the
    // cell. With a 20-pixel row and a 16-pixel document, the origin is 2 pixels down.
    const qreal top = rect.top() + std::max<qreal>(0, (rect.height() - doc.size().height()) / 2);
    return QPointF(rect.left(), top);
}

} // namespace

// Cells cannot be edited. The viewport tracks the mouse so the delegate can change the cursor over
// links. The grid starts with one empty row.
TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setFixedHeight(kRowHeight + 2);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, kSelectionColor);
    pal.setColor(QPalette::HighlightedText, Qt::black);
    setPalette(pal);
    viewport()->setMouseTracking(true);
    setItemDelegate(new THtmlCellDelegate(this));
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TStringGrid::HeaderClicked);
    setRowCount(1);
}

void TStringGrid::SetColumns(const QStringList& headers, const QList<int>& widths,
                             const QList<int>& hidden)
{
    setColumnCount(static_cast<int>(headers.size()));
    setHorizontalHeaderLabels(headers);
    // Every column's HTML flag is reset to false here, so any SetColumnHtml call must come after
    // SetColumns.
    fHtmlColumns = QList<bool>(headers.size(), false);
    for (int c = 0; c < headers.size(); ++c) {
        if (c < widths.size())
            setColumnWidth(c, widths[c]);
        // Columns beyond the widths list keep the default width; hidden holds column indexes.
        setColumnHidden(c, hidden.contains(c));
    }
}

void TStringGrid::SetColumnHtml(int column, bool html)
{
    if (column >= fHtmlColumns.size())
        fHtmlColumns.resize(column + 1, false);
    fHtmlColumns[column] = html;
}

bool TStringGrid::IsColumnHtml(int column) const
{
    return column >= 0 && column < fHtmlColumns.size() && fHtmlColumns[column];
}

QString TStringGrid::Cell(int row, int column) const
{
    const QTableWidgetItem* it = item(row, column);
    return it ? it->text() : QString();
}

// A new cell takes the row's colour from RowColor, so a row coloured earlier stays uniform as its
// cells are filled.
void TStringGrid::SetCell(int row, int column, const QString& text)
{
    if (QTableWidgetItem* it = item(row, column))
        it->setText(text);
    else {
        auto* cell = new TGridItem(text);
        const QColor color = RowColor(row);
        if (color.isValid())
            cell->setBackground(color);
        setItem(row, column, cell);
    }
}

// Creates empty cells where none exist, so the whole row shows the colour; an invalid colour
// removes the background.
void TStringGrid::SetRowColor(int row, const QColor& color)
{
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem* it = item(row, c);
        if (!it) {
            it = new TGridItem(QString());
            setItem(row, c, it);
        }
        it->setBackground(color.isValid() ? QBrush(color) : QBrush());
    }
}

// Returns the background of the row's first existing cell. The result is invalid when the row has
// no cells or that cell has no brush.
QColor TStringGrid::RowColor(int row) const
{
    for (int c = 0; c < columnCount(); ++c)
        if (const QTableWidgetItem* it = item(row, c)) {
            const QBrush brush = it->background();
            return brush.style() == Qt::NoBrush ? QColor() : brush.color();
        }
    return QColor();
}

// Columns out of range are ignored. Without onGetFormat, the default TSortFormat is used. The
// format must be stored before sortItems, because TGridItem::operator< reads it during the sort.
void TStringGrid::SortByColumn(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    fSortFormat = onGetFormat ? onGetFormat(column) : TSortFormat{};
    fSortColumn = column;
    fSortOrder = order;
    sortItems(column, order);
    horizontalHeader()->setSortIndicator(column, order);
}

void TStringGrid::HeaderClicked(int column)
{
    if (onCanSort && !onCanSort(column))
        return;
    // Clicking the sorted column while it is ascending switches it to descending; any other click
    // sorts ascending. If onCanSort refuses the column, the order stays unchanged.
    const Qt::SortOrder order = (column == fSortColumn && fSortOrder == Qt::AscendingOrder)
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    SortByColumn(column, order);
}

// Collects each link's text and href in document order and simplifies the whitespace of each text.
// Adjacent fragments with the same href are merged, but only within one block, so a link spanning
// two paragraphs gives two entries.
QList<QPair<QString, QString>> TStringGrid::Links(const QString& html)
{
    QList<QPair<QString, QString>> links;
    QTextDocument doc;
    doc.setHtml(html);
    QString lastAnchor;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString anchor = fragment.charFormat().anchorHref();
            // A link whose text changes format (<b> inside <a>) comes in several fragments.
            if (!anchor.isEmpty() && anchor == lastAnchor && !links.isEmpty())
                links.last().first += fragment.text();
            else if (!anchor.isEmpty())
                links.append({fragment.text(), anchor});
            lastAnchor = anchor;
        }
        lastAnchor.clear();
    }
    for (auto& link : links)
        link.first = link.first.simplified();
    return links;
}

// When the cell is in an HTML column and has links, the default context menu is replaced by one
// entry per link, labelled with its text or with the href when the text is empty. A menu opened
// from the keyboard uses the current cell and opens at its bottom-left corner.
void TStringGrid::contextMenuEvent(QContextMenuEvent* event)
{
    // The pointer's position comes in viewport coordinates.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    const auto links = index.isValid() && IsColumnHtml(index.column())
                           ? Links(Cell(index.row(), index.column()))
                           : QList<QPair<QString, QString>>();
    if (links.isEmpty()) {
        QTableWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    for (const auto& link : links)
        menu.addAction(link.first.isEmpty() ? link.second : link.first)->setData(link.second);
    // Taken from the signal, not from exec(): a screen reader triggers the entry without
    // closing the menu.
    connect(&menu, &QMenu::triggered, this,
            [this, &menu, row = index.row(), column = index.column()](QAction* chosen) {
                menu.close();
                // Queued, as a click on the link is: the handler may rebuild the grid.
                QMetaObject::invokeMethod(
                    this,
                    [this, row, column, anchor = chosen->data().toString()] {
                        emit AnchorClicked(row, column, anchor);
                    },
                    Qt::QueuedConnection);
            });
    menu.exec(event->reason() == QContextMenuEvent::Mouse
                  ? event->globalPos()
                  : viewport()->mapToGlobal(visualRect(index).bottomLeft()));
    event->accept();
}

// Drops everything from a < to the next >, then decodes six entities. &amp; is decoded last, so
// "&amp;lt;" becomes "&lt;" rather than "<". A > outside any tag is kept.
QString TStringGrid::PlainText(const QString& html)
{
    QString out;
    out.reserve(html.size());
    bool inTag = false;
    for (const QChar ch : html) {
        if (ch == QLatin1Char('<'))
            inTag = true;
        else if (ch == QLatin1Char('>') && inTag)
            inTag = false;
        else if (!inTag)
            out.append(ch);
    }
    out.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&nbsp;"), QLatin1String(" "))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out.trimmed();
}

// Removes the cell items but keeps the columns and headers, leaving one blank row; repaints are
// suspended meanwhile. A null grid is ignored.
void ClearGrid(TStringGrid* grid)
{
    if (!grid)
        return;
    grid->setUpdatesEnabled(false);
    grid->clearContents();
    grid->setRowCount(1);
    grid->setUpdatesEnabled(true);
}

THtmlCellDelegate::THtmlCellDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), fGrid(grid) {}

// Columns that are not HTML paint normally. For an HTML cell, the style draws the background and
// selection with the text removed. The rich text is then drawn, clipped to the cell, in the
// highlighted-text colour on selected rows.
void THtmlCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    if (!fGrid->IsColumnHtml(index.column())) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString html = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    QTextDocument doc;
    PrepareDocument(doc, opt, html);
    painter->save();
    painter->setClipRect(opt.rect);
    painter->translate(DocumentOrigin(doc, opt.rect));
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = opt.palette;
    ctx.palette.setColor(QPalette::Text, (opt.state & QStyle::State_Selected)
                                             ? opt.palette.color(QPalette::HighlightedText)
                                             : opt.palette.color(QPalette::Text));
    doc.documentLayout()->draw(painter, ctx);
    painter->restore();
}

// Returns the href under pos, or an empty string when pos is not on a link. The document is
// rebuilt exactly as paint builds it, and pos is shifted into document coordinates.
QString THtmlCellDelegate::AnchorAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                    const QPoint& pos) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QTextDocument doc;
    PrepareDocument(doc, opt, opt.text);
    const QPointF local = QPointF(pos) - DocumentOrigin(doc, opt.rect);
    return doc.documentLayout()->anchorAt(local);
}

// Only HTML columns react here. A mouse move shows a pointing hand over a link, and a left-button
// release on a link queues AnchorClicked. The base handler runs afterwards in every case.
bool THtmlCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (fGrid->IsColumnHtml(index.column())) {
        if (event->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            const bool onLink = !AnchorAt(option, index, me->position().toPoint()).isEmpty();
            fGrid->viewport()->setCursor(onLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) {
                const QString anchor = AnchorAt(option, index, me->position().toPoint());
                // Queued: the handler may rebuild the grid, which the view is still using here.
                if (!anchor.isEmpty())
                    QMetaObject::invokeMethod(
                        fGrid,
                        [grid = fGrid, row = index.row(), column = index.column(), anchor] {
                            emit grid->AnchorClicked(row, column, anchor);
                        },
                        Qt::QueuedConnection);
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
