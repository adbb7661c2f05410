// The grouped large-icon list: layout of group headers and item cells, painting, selection.
#include "videos/video_list.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <numeric>

namespace {

constexpr int kMargin = 6;
constexpr int kCellPadding = 4;
constexpr int kCaptionLines = 2;
constexpr int kGroupGap = 6;

// The caption broken into at most maxLines lines of width pixels, the last one elided.
QStringList captionLines(QString text, const QFont &font, int width, int maxLines)
{
    text.replace(u'\n', u' ');
    const QFontMetrics fm(font);
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines << fm.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

TGroupedListView::TGroupedListView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    setEditTriggers(NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(ScrollPerPixel);
    setMouseTracking(false);

    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
}

TGroupedListView::~TGroupedListView() = default;

void TGroupedListView::setModel(QAbstractItemModel *newModel)
{
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QAbstractItemView::setModel(newModel);
    if (newModel) {
        const auto relayout = [this] { invalidateLayout(); };
        const auto changed = [this] {
            invalidateLayout();
            contentChanged();
        };
        connect(newModel, &QAbstractItemModel::rowsInserted, this, changed);
        connect(newModel, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(newModel, &QAbstractItemModel::layoutChanged, this, changed);
        connect(newModel, &QAbstractItemModel::dataChanged, this, relayout);
    }
    invalidateLayout();
    contentChanged();
}

void TGroupedListView::reset()
{
    QAbstractItemView::reset();
    invalidateLayout();
    contentChanged();
    verticalScrollBar()->setValue(0);
}

void TGroupedListView::contentChanged()
{
    emit itemsChanged();
}

void TGroupedListView::setLargeImages(const QList<QPixmap> &images)
{
    m_images = images;
    invalidateLayout();
}

int TGroupedListView::rowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

QModelIndex TGroupedListView::rowIndex(int row) const
{
    return model() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

int TGroupedListView::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TGroupedListView::selectRow(int row)
{
    const QModelIndex index = rowIndex(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

QRect TGroupedListView::itemRect(int row) const
{
    ensureLayout();
    if (row < 0 || row >= m_itemRects.size())
        return {};
    return m_itemRects.at(row).translated(0, -verticalOffset());
}

void TGroupedListView::setGroupViewEnabled(bool on)
{
    m_groupView = on;
    invalidateLayout();
    contentChanged();
}

void TGroupedListView::insertGroup(const ListGroup &group, int position)
{
    m_groups.insert(std::clamp(position, 0, int(m_groups.size())), group);
    invalidateLayout();
    contentChanged();
}

void TGroupedListView::removeAllGroups()
{
    m_groups.clear();
    invalidateLayout();
    contentChanged();
}

QRect TGroupedListView::groupHeaderRect(int position) const
{
    ensureLayout();
    if (position < 0 || position >= m_headerRects.size() || m_headerRects.at(position).isEmpty())
        return {};
    return m_headerRects.at(position).translated(0, -verticalOffset());
}

// --- layout ---

void TGroupedListView::invalidateLayout()
{
    m_layoutDirty = true;
    scheduleDelayedItemsLayout();
    viewport()->update();
}

int TGroupedListView::cellHeight() const
{
    return kCellPadding + kImageSize + kCellPadding + kCaptionLines * fontMetrics().lineSpacing() + kCellPadding;
}

void TGroupedListView::ensureLayout() const
{
    if (!m_layoutDirty)
        return;
    m_layoutDirty = false;
    m_itemRects = QList<QRect>(rowCount());
    m_headerRects = QList<QRect>(m_groups.size());
    m_groupRows = QList<QList<int>>(m_groups.size());
    layoutIcons();
}

void TGroupedListView::layoutIcons() const
{
    const int width = viewport()->width();
    const int columns = std::max(1, (width - 2 * kMargin) / kCellWidth);
    const int cellH = cellHeight();
    const int headerH = std::max(22, fontMetrics().height() + 8);
    int y = kMargin;
    const auto place = [&](const QList<int> &rows) {
        for (int i = 0; i < rows.size(); ++i)
            m_itemRects[rows.at(i)]
                = QRect(kMargin + (i % columns) * kCellWidth, y + (i / columns) * cellH, kCellWidth, cellH);
        y += int((rows.size() + columns - 1) / columns) * cellH;
    };

    const int count = rowCount();
    if (!m_groupView) {
        QList<int> rows(count);
        std::iota(rows.begin(), rows.end(), 0);
        place(rows);
    } else {
        // Items whose group id names no group are not shown, as in the platform's list view.
        QList<bool> placed(count, false);
        for (int g = 0; g < m_groups.size(); ++g) {
            QList<int> rows;
            for (int row = 0; row < count; ++row) {
                if (!placed.at(row) && rowIndex(row).data(GroupIdRole).toInt() == m_groups.at(g).id) {
                    rows << row;
                    placed[row] = true;
                }
            }
            if (rows.isEmpty())
                continue; // a group without items shows no header
            m_groupRows[g] = rows;
            m_headerRects[g] = QRect(kMargin, y, std::max(1, width - 2 * kMargin), headerH);
            y += headerH + 2;
            place(rows);
            y += kGroupGap;
        }
    }
    m_contentHeight = y + kMargin;
}

QList<int> TGroupedListView::shownGroups() const
{
    ensureLayout();
    QList<int> shown;
    if (!m_groupView)
        return shown;
    for (int g = 0; g < m_groupRows.size(); ++g)
        if (!m_groupRows.at(g).isEmpty())
            shown << g;
    return shown;
}

QList<int> TGroupedListView::rowsOfGroup(int position) const
{
    ensureLayout();
    return m_groupView ? m_groupRows.value(position) : QList<int>();
}

QList<int> TGroupedListView::shownRows() const
{
    ensureLayout();
    QList<int> rows;
    for (int row = 0; row < m_itemRects.size(); ++row)
        if (!m_itemRects.at(row).isEmpty())
            rows << row;
    std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) {
        const QRect &ra = m_itemRects.at(a), &rb = m_itemRects.at(b);
        return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });
    return rows;
}

void TGroupedListView::doItemsLayout()
{
    ensureLayout();
    QAbstractItemView::doItemsLayout();
}

void TGroupedListView::updateGeometries()
{
    ensureLayout();
    const int page = viewport()->height();
    verticalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - page));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void TGroupedListView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    invalidateLayout();
}

// --- geometry queries of the item view ---

QRect TGroupedListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    return itemRect(index.row());
}

void TGroupedListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // A layout still pending (the list was filled moments ago) sets the scroll range first, as
    // Qt's own views do; otherwise the value below would be clamped to a stale range.
    executeDelayedItemsLayout();
    const QRect rect = visualRect(index);
    if (rect.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int top = rect.top() + bar->value();
    const int page = viewport()->height();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(top);
        break;
    case PositionAtBottom:
        bar->setValue(top + rect.height() - page);
        break;
    case PositionAtCenter:
        bar->setValue(top + rect.height() / 2 - page / 2);
        break;
    case EnsureVisible:
        if (rect.top() < 0)
            bar->setValue(top);
        else if (rect.bottom() >= page)
            bar->setValue(top + rect.height() - page);
        break;
    }
}

QModelIndex TGroupedListView::indexAt(const QPoint &point) const
{
    ensureLayout();
    const QPoint at = point + QPoint(0, verticalOffset());
    for (int row = 0; row < m_itemRects.size(); ++row)
        if (m_itemRects.at(row).contains(at))
            return rowIndex(row);
    return {};
}

QModelIndex TGroupedListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const QList<int> rows = shownRows();
    if (rows.isEmpty())
        return {};
    const int pos = currentIndex().isValid() ? int(rows.indexOf(currentIndex().row())) : -1;
    if (pos < 0)
        return rowIndex(rows.first());
    int target = pos;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious:
        target = std::max(0, pos - 1);
        break;
    case MoveRight:
    case MoveNext:
        target = std::min(int(rows.size()) - 1, pos + 1);
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = int(rows.size()) - 1;
        break;
    case MoveUp:
    case MoveDown:
    case MovePageUp:
    case MovePageDown: {
        // The nearest item in the wanted direction, preferring the same horizontal place.
        const bool up = cursorAction == MoveUp || cursorAction == MovePageUp;
        const bool page = cursorAction == MovePageUp || cursorAction == MovePageDown;
        const QPoint from = m_itemRects.at(rows.at(pos)).center();
        const int wantY = from.y() + (up ? -1 : 1) * (page ? viewport()->height() : 1);
        long long best = LLONG_MAX;
        for (int i = 0; i < rows.size(); ++i) {
            const QPoint c = m_itemRects.at(rows.at(i)).center();
            if (up ? c.y() >= from.y() : c.y() <= from.y())
                continue;
            const long long cost = 100000LL * std::abs(c.y() - wantY) + std::abs(c.x() - from.x());
            if (cost < best) {
                best = cost;
                target = i;
            }
        }
        break;
    }
    }
    return rowIndex(rows.at(target));
}

int TGroupedListView::horizontalOffset() const
{
    return 0;
}

int TGroupedListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool TGroupedListView::isIndexHidden(const QModelIndex &index) const
{
    return visualRect(index).isEmpty();
}

void TGroupedListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    ensureLayout();
    QItemSelection selection;
    if (selectionMode() == SingleSelection) {
        const QModelIndex index = indexAt(rect.normalized().bottomRight());
        if (index.isValid())
            selection.select(index, index);
    } else {
        const QRect area = rect.normalized().translated(0, verticalOffset());
        for (int row = 0; row < m_itemRects.size(); ++row)
            if (m_itemRects.at(row).intersects(area))
                selection.select(rowIndex(row), rowIndex(row));
    }
    selectionModel()->select(selection, command);
}

QRegion TGroupedListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const QModelIndexList indexes = selection.indexes();
    for (const QModelIndex &index : indexes)
        region += visualRect(index);
    return region;
}

// --- mouse ---

void TGroupedListView::mousePressEvent(QMouseEvent *event)
{
    // A press beside the items clears the selection, as in the platform's list view, so that a
    // double click on empty space acts on no item.
    if (!indexAt(event->position().toPoint()).isValid()) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    QAbstractItemView::mousePressEvent(event);
}

void TGroupedListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QAbstractItemView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dblClick();
}

// --- keyboard and focus ---

bool TGroupedListView::activateRow(int row)
{
    if (row < 0 || row >= rowCount() || itemRect(row).isEmpty())
        return false;
    selectRow(row);
    emit itemActivated();
    return true;
}

void TGroupedListView::keyPressEvent(QKeyEvent *event)
{
    // Return plays what a double click plays; the item with the focus frame counts as chosen
    // even before an arrow key has selected it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (currentIndex().isValid() && activateRow(currentIndex().row())) {
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void TGroupedListView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    emit focusedItemChanged(currentIndex().isValid() ? currentIndex().row() : -1);
}

void TGroupedListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    if (hasFocus())
        emit focusedItemChanged(current.isValid() ? current.row() : -1);
}

// --- painting ---

void TGroupedListView::paintEvent(QPaintEvent *event)
{
    ensureLayout();
    QPainter p(viewport());
    p.fillRect(event->rect(), palette().brush(QPalette::Base));
    const int offset = verticalOffset();
    const QRect clip = event->rect().translated(0, offset);
    p.translate(0, -offset);
    p.setFont(font());

    if (m_groupView) {
        for (int g = 0; g < m_headerRects.size(); ++g)
            if (!m_headerRects.at(g).isEmpty() && m_headerRects.at(g).intersects(clip))
                paintHeader(p, m_groups.at(g), m_headerRects.at(g));
    }
    for (int row = 0; row < m_itemRects.size(); ++row)
        if (!m_itemRects.at(row).isEmpty() && m_itemRects.at(row).intersects(clip))
            paintItem(p, row, m_itemRects.at(row));
}

void TGroupedListView::paintHeader(QPainter &p, const ListGroup &group, const QRect &rect) const
{
    const QRect text = rect.adjusted(4, 0, -4, -2);
    p.setPen(QColor(0x2B, 0x35, 0x4D));
    p.drawText(text, Qt::AlignVCenter | (group.align & Qt::AlignHorizontal_Mask), group.header);
    p.setPen(QColor(0xC5, 0xCD, 0xD9));
    p.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
}

void TGroupedListView::paintItem(QPainter &p, int row, const QRect &rect) const
{
    const QModelIndex index = rowIndex(row);
    const bool selected = selectionModel()->isSelected(index);
    const bool focused = hasFocus() && currentIndex() == index;
    const QPalette::ColorGroup cg = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const int imageIndex = index.data(ImageIndexRole).toInt();
    const QPixmap image = imageIndex >= 0 && imageIndex < m_images.size() ? m_images.at(imageIndex) : QPixmap();
    const QString caption = index.data(Qt::DisplayRole).toString();

    const QRect imageRect(rect.left() + (rect.width() - kImageSize) / 2, rect.top() + kCellPadding, kImageSize,
                          kImageSize);
    if (!image.isNull())
        p.drawPixmap(imageRect, image);
    if (selected) {
        QColor tint = palette().color(cg, QPalette::Highlight);
        tint.setAlpha(70);
        p.fillRect(imageRect, tint);
    }

    const int textWidth = rect.width() - 2 * kCellPadding;
    const QStringList lines = captionLines(caption, font(), textWidth, kCaptionLines);
    const int lineH = fontMetrics().lineSpacing();
    int widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    widest = std::min(widest + 4, rect.width() - 2);
    const QRect box(rect.left() + (rect.width() - widest) / 2, imageRect.bottom() + 1 + kCellPadding, widest,
                    int(lines.size()) * lineH + 2);
    if (selected)
        p.fillRect(box, palette().brush(cg, QPalette::Highlight));
    p.setPen(palette().color(cg, selected ? QPalette::HighlightedText : QPalette::Text));
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRect(rect.left() + kCellPadding, box.top() + 1 + i * lineH, textWidth, lineH),
                   Qt::AlignHCenter | Qt::AlignTop, lines.at(i));
    if (focused) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = box;
        option.backgroundColor = palette().color(cg, selected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

QPixmap clapperboardPicture()
{
    const int s = TGroupedListView::kImageSize;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor dark(0x2F, 0x36, 0x40);
    const QRectF body(10, 34, 60, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(dark);
    p.drawRoundedRect(body, 4, 4);

    // Striped band under the arm, and the arm itself raised from the hinge at the left.
    const auto stripes = [&p, &dark](const QRectF &band) {
        p.setBrush(dark);
        p.drawRect(band);
        p.setBrush(Qt::white);
        for (qreal x = band.left() + 4; x < band.right(); x += 14) {
            QPainterPath stripe;
            stripe.moveTo(x, band.bottom());
            stripe.lineTo(x + 6, band.bottom());
            stripe.lineTo(x + 12, band.top());
            stripe.lineTo(x + 6, band.top());
            stripe.closeSubpath();
            p.drawPath(stripe.intersected([&band] {
                QPainterPath clip;
                clip.addRect(band);
                return clip;
            }()));
        }
    };
    stripes(QRectF(10, 26, 60, 8));
    p.save();
    p.translate(10, 24);
    p.rotate(-18);
    stripes(QRectF(0, -8, 60, 8));
    p.restore();
    p.setBrush(QColor(0x9A, 0xA3, 0xB0));
    p.drawEllipse(QPointF(12, 25), 2.5, 2.5);

    // A play mark on the board.
    QPainterPath play;
    play.moveTo(34, 42);
    play.lineTo(34, 62);
    play.lineTo(50, 52);
    play.closeSubpath();
    p.setBrush(QColor(0xF2, 0xB1, 0x34));
    p.drawPath(play);
    return pm;
}
