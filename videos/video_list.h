// The grouped large-icon list of the trading classroom (lstVideo): TGroupedListView.
#pragma once

#include <QAbstractItemView>
#include <QList>
#include <QPixmap>
#include <QString>

// A group of the list: a header with the items whose group id equals id shown under it.
struct ListGroup
{
    QString header;
    int id = 0;
    Qt::Alignment align = Qt::AlignLeft;
};

// A large-icon list view with groups, as a classic list-view control shows them: the rows of its
// model (column 0) are the items, with the caption of Qt::DisplayRole, the picture of the image
// list at ImageIndexRole and the group of GroupIdRole; in the group view items stand in rows of
// cells under their group's header.
class TGroupedListView final : public QAbstractItemView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGroupedListView)

public:
    enum Role { ImageIndexRole = Qt::UserRole + 1, GroupIdRole };

    static constexpr int kImageSize = 80; // pictures of the large-image list
    static constexpr int kCellWidth = 104;

    explicit TGroupedListView(QWidget *parent = nullptr);
    ~TGroupedListView() override;

    // The large-image list (imFile); an item shows the picture at its image index.
    void setLargeImages(const QList<QPixmap> &images);
    const QList<QPixmap> &largeImages() const { return m_images; }

    void setModel(QAbstractItemModel *model) override;
    void reset() override; // the model's rows anew: back to the top

    // Items by model row.
    int selectedRow() const; // -1 when no item is selected
    void selectRow(int row);
    QRect itemRect(int row) const; // in viewport coordinates; empty while the item is not shown

    // Groups, in the order shown.
    void setGroupViewEnabled(bool on);
    bool isGroupViewEnabled() const { return m_groupView; }
    void insertGroup(const ListGroup &group, int position); // 0 puts it in front of all others
    void removeAllGroups();
    const QList<ListGroup> &groups() const { return m_groups; }
    QRect groupHeaderRect(int position) const; // viewport coordinates; empty for a group without items

    // What is shown, in the order shown: with the group view the groups that have items (by
    // position in groups()), each with its rows; without it one list of all rows.
    QList<int> shownGroups() const;
    QList<int> rowsOfGroup(int position) const;
    QList<int> shownRows() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

    // Makes row the selected item and activates it, as Return does; false for a row not shown.
    bool activateRow(int row);

Q_SIGNALS:
    // A double click of the left button anywhere in the list, on an item or not.
    void dblClick();
    // Return or Enter on the current item, or an assistive technology's press of an item: the item
    // is the selected one by then.
    void itemActivated();
    // The items or the groups changed, not only their places.
    void itemsChanged();
    // While the list has the focus, its current item is row now (-1: none).
    void focusedItemChanged(int row);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void contentChanged();
    void invalidateLayout();
    void ensureLayout() const;
    void layoutIcons() const;
    int cellHeight() const;
    int rowCount() const;
    QModelIndex rowIndex(int row) const;
    void paintItem(QPainter &p, int row, const QRect &rect) const;
    void paintHeader(QPainter &p, const ListGroup &group, const QRect &rect) const;

    QList<QPixmap> m_images;
    QList<ListGroup> m_groups;
    bool m_groupView = false;

    // Layout in content coordinates, recomputed lazily after any change.
    mutable bool m_layoutDirty = true;
    mutable QList<QRect> m_itemRects; // by row; empty when not shown
    mutable QList<QRect> m_headerRects; // by group position
    mutable QList<QList<int>> m_groupRows; // by group position: the rows under it, in order
    mutable int m_contentHeight = 0;
};

// The film clapperboard shown by every video item (picture 0 of imFile).
QPixmap clapperboardPicture();
