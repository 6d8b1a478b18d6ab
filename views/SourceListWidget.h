// The device tree: the children of rootItem can be put in a new order by
// drag and drop (a red line shows where the row will land), and a dragged
// device carries its ID on "application/x-obs-source" so that it can be
// dropped onto a tile of the live preview. GUI thread only.
#pragma once

#include <QFrame>
#include <QTreeWidget>

class SourceListWidget : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr char kDeviceMimeType[] = "application/x-obs-source";

    explicit SourceListWidget(QWidget* parent = nullptr);

    // The item whose children are the rows that can be dragged; set by the
    // owner before the widget is shown.
    void SetRootItem(QTreeWidgetItem* item) { rootItem = item; }
    QTreeWidgetItem* RootItem() const { return rootItem; }

    // Where a drop at pos would insert among rootItem's children. Returns the
    // row index and tells whether the drop lands before or after that row
    // (each out pointer may be null); returns the child count below the last
    // row (leaving the out values untouched), -1 when no row matches and 0
    // when there are no children.
    int insertIndexAt(QPoint pos, bool* before, QTreeWidgetItem** item) const;

signals:
    void sigDragMoveIndex(QTreeWidgetItem* root_item);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QFrame* dropIndicator;                // child of the viewport; the red insertion line
    QTreeWidgetItem* rootItem = nullptr;  // not owned; the tree owns its items
};

// Shows the items that match text (already lower case) and hides the others:
// an item matches when text is empty or its lower-cased column-0 text
// contains it; an item stays visible when it matches or any child stays
// visible. Every child is judged by the same rule. Returns whether item stays
// visible (the tree's invisible root itself is never hidden).
bool FilterTreeItems(QTreeWidgetItem* item, const QString& text);
