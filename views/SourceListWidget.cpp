/*
 * Moves a row to a new place among the children of rootItem. startDrag packs the current row into
 * a drag, dragMoveEvent draws the insertion line, and dropEvent moves the item itself and then
 * emits sigDragMoveIndex. The line and the drop both take their place from insertIndexAt, so a
 * change there affects both. Pointer positions, row rectangles and the line share viewport
 * coordinates. Without a rootItem no drag starts and a drop is refused.
 */
#include "views/SourceListWidget.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include <algorithm>

namespace {
constexpr int kIndicatorHeight = 2;
const QSize kDragIconSize(22, 32);
}  // namespace

SourceListWidget::SourceListWidget(QWidget* parent) : QTreeWidget(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDropIndicatorShown(true);

    // Parented to the viewport, not to the tree, so that its geometry can be set straight from
    // visualItemRect.
    dropIndicator = new QFrame(viewport());
    dropIndicator->setFrameShape(QFrame::HLine);
    dropIndicator->setLineWidth(1);
    dropIndicator->setStyleSheet("background-color: #ff0000;");
    dropIndicator->hide();
}

int SourceListWidget::insertIndexAt(QPoint pos, bool* before, QTreeWidgetItem** item) const
{
    if (!rootItem)
        return 0;
    const int count = rootItem->childCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = rootItem->child(i);
        const QRect row = visualItemRect(child);
        // With a 20 pixel row at top 0 the centre is 9: y 0 to 8 is before the row, 9 to 20 after
        // it. Pixel 20 already belongs to the next row, but after this row and before the next are
        // the same gap.
        if (pos.y() < row.center().y()) {
            if (before)
                *before = true;
            if (item)
                *item = child;
            return i;
        }
        if (pos.y() <= row.top() + row.height()) {
            if (before)
                *before = false;
            if (item)
                *item = child;
            return i;
        }
    }
    if (count > 0 && pos.y() >= visualItemRect(rootItem->child(count - 1)).center().y())
        return count;
    return count > 0 ? -1 : 0;
}

void SourceListWidget::startDrag(Qt::DropActions)
{
    QTreeWidgetItem* current = currentItem();
    if (!current || !rootItem || current->parent() != rootItem)
        return;

    QMimeData* data = mimeData(QList<QTreeWidgetItem*>{current});  // the model's own format, for the move
    if (!data)
        data = new QMimeData;
    // The text and the device ID are added beside the model's own format, so one drag serves both
    // a move in the tree and a target that reads the ID.
    data->setText(current->text(0));
    data->setData(kDeviceMimeType, current->data(0, Qt::UserRole).toByteArray());

    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap pixmap = current->icon(0).pixmap(kDragIconSize, QIcon::Normal, QIcon::Off);
    if (!pixmap.isNull()) {
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
    }
    // Unlike the base class, nothing removes the row after exec: dropEvent does the whole move, so
    // a drag that ends elsewhere leaves the tree as it was.
    drag->exec(Qt::MoveAction);
}

void SourceListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    QTreeWidgetItem* current = currentItem();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (!current || !target || current == target) {
        event->ignore();
        return;
    }
    if (target->parent() && target->parent() == current->parent()) {
        QTreeWidget::dragMoveEvent(event);
        // Overrides whatever the base class decided; its call is still needed for its own drag
        // handling, such as scrolling near the edge.
        event->accept();
    } else {
        event->ignore();
    }

    // The line follows the pointer whether or not the drop is allowed here.
    bool before = false;
    const int index = insertIndexAt(event->position().toPoint(), &before, nullptr);
    const int count = rootItem ? rootItem->childCount() : 0;
    if (index < 0 || count == 0) {
        dropIndicator->hide();
        return;
    }
    int y = 0;
    if (index >= count) {
        const QRect last = visualItemRect(rootItem->child(count - 1));
        y = last.top() + last.height();
    } else {
        const QRect row = visualItemRect(rootItem->child(index));
        // For a row at top 40 with height 20 the line is at 40 before it and at 60 after it.
        y = before ? row.top() : row.top() + row.height();
    }
    dropIndicator->setGeometry(0, y, viewport()->width(), kIndicatorHeight);
    dropIndicator->show();
    dropIndicator->raise();
}

void SourceListWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    QTreeWidget::dragLeaveEvent(event);
    dropIndicator->hide();
}

void SourceListWidget::dropEvent(QDropEvent* event)
{
    dropIndicator->hide();
    QTreeWidgetItem* current = currentItem();
    if (!current || !rootItem || current->parent() != rootItem) {
        event->ignore();
        return;
    }

    bool before = false;
    QTreeWidgetItem* item = nullptr;
    const int index = insertIndexAt(event->position().toPoint(), &before, &item);
    if (index < 0) {  // no place among the rows
        event->ignore();
        return;
    }
    // With rows A B C D, A dropped on the lower half of C gives index 2 and target 3. Once A is
    // taken out C is at 1, below 2, so target becomes 2 and the order is B C A D. D dropped on the
    // upper half of B keeps target 1, giving A D B C.
    int target = before ? index : index + 1;

    const int from = rootItem->indexOfChild(current);
    rootItem->takeChild(from);
    if (item == current) {
        // Dropped onto its own row: it stays where it was.
        target = from;
    } else if (item && rootItem->indexOfChild(item) < index) {
        --target;  // the rows after the taken one moved up by one
    }
    // Below the last row item is null and index is the child count, so target is one too high even
    // before the row is taken; clamping makes it the end.
    target = std::clamp(target, 0, rootItem->childCount());
    rootItem->insertChild(target, current);
    // Taking the current item out made the view choose another one as current.
    setCurrentItem(current);
    event->accept();
    emit sigDragMoveIndex(rootItem);
}

bool FilterTreeItems(QTreeWidgetItem* item, const QString& text)
{
    bool childShown = false;
    // The recursive call stands before the || so that it runs for each child; the other way round,
    // children after the first match would keep their old hidden state.
    for (int i = 0; i < item->childCount(); ++i)
        childShown = FilterTreeItems(item->child(i), text) || childShown;
    const bool shown = text.isEmpty() || item->text(0).toLower().contains(text) || childShown;
    QTreeWidget* tree = item->treeWidget();
    if (!tree || item != tree->invisibleRootItem())
        item->setHidden(!shown);
    return shown;
}
