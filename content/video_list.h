// The grouped large-icon list of the trading classroom (lstVideo): VideoData and TGroupedListView.
#pragma once

#include <QAbstractItemView>
#include <QList>
#include <QMetaType>
#include <QPixmap>
#include <QString>

class QStandardItemModel;

// The record each item of lstVideo carries; url is played, type picks the item's group.
struct VideoData
{
    qint32 id = 0;
    qint32 type = 0;
    QString index;
    QString file;
    QString url;
};
Q_DECLARE_METATYPE(VideoData)

// A group of the list: a header with the items whose group id equals id shown under it.
struct ListGroup
{
    QString header;
    int id = 0;
    Qt::Alignment align = Qt::AlignLeft;
};

// A list view with the operations of a classic list-view control: items with a caption, a
// picture from an image list, an attached record and a group id; groups with headers; a
// large-icon view, in which items stand in rows of cells under their group's header. It owns its
// model; items are added through addItem, not through setModel.
class TGroupedListView final : public QAbstractItemView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGroupedListView)

public:
    enum Role { ImageIndexRole = Qt::UserRole + 1, GroupIdRole, ItemDataRole };

    static constexpr int kImageSize = 80; // pictures of the large-image list
    static constexpr int kCellWidth = 104;

    explicit TGroupedListView(QWidget *parent = nullptr);
    ~TGroupedListView() override;

    // The large-image list (imFile); an item shows the picture at its image index.
    void setLargeImages(const QList<QPixmap> &images);
    const QList<QPixmap> &largeImages() const { return m_images; }

    // Items, by row in the order added.
    int addItem(const QString &caption, int imageIndex, const QVariant &data);
    void clearItems(); // removes all items; groups stay
    int itemCount() const;
    QString itemCaption(int row) const;
    QVariant itemData(int row) const;
    int itemImageIndex(int row) const;
    int itemGroupId(int row) const;
    void setItemGroupId(int row, int groupId);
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

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

Q_SIGNALS:
    // A double click of the left button anywhere in the list, on an item or not.
    void dblClick();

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

private:
    void invalidateLayout();
    void ensureLayout() const;
    void layoutIcons() const;
    int cellHeight() const;
    QList<int> shownRows() const; // rows in the order they are shown
    void paintItem(QPainter &p, int row, const QRect &rect) const;
    void paintHeader(QPainter &p, const ListGroup &group, const QRect &rect) const;

    QStandardItemModel *m_model;
    QList<QPixmap> m_images;
    QList<ListGroup> m_groups;
    bool m_groupView = false;

    // Layout in content coordinates, recomputed lazily after any change.
    mutable bool m_layoutDirty = true;
    mutable QList<QRect> m_itemRects; // by row; empty when not shown
    mutable QList<QRect> m_headerRects; // by group position
    mutable int m_contentHeight = 0;
};

// The film clapperboard shown by every video item (picture 0 of imFile).
QPixmap clapperboardPicture();
