/*
 * Paints and fills tables whose rows can be ticked, coloured and found by text. SetUpDeviceTable
 * installs the delegate and the header; cells then come from MakeCell or MakeColouredCell, and
 * their item data decides which way the delegate paints them. A click on a cell's box goes from
 * the delegate straight into the model, while the header's box only emits a signal and leaves the
 * rows to whoever listens.
 */
#include "devices/tables/DeviceTables.h"

#include "app/Locale.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

MyTableWidget::MyTableWidget(QWidget* parent)
    : QTableWidget(parent), emptyText(TranslateKey("NoDataAvailable")), emptyImage(":imgs/develop.png")
{}

void MyTableWidget::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (rowCount() != 0)
        return;
    // The view draws its cells on the viewport, so the placeholder must go there too, not on the
    // table widget itself.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap picture(emptyImage);
    const int w = viewport()->width(), h = viewport()->height();
    // The picture is centred and the text baseline lies 10 pixels below it: in a 400x300 viewport
    // a 100x80 picture goes to (150, 110) and the text to y = 200.
    const int x = (w - picture.width()) / 2, y = (h - picture.height()) / 2;
    painter.drawPixmap(x, y, picture);
    QFont font = painter.font();
    font.setPointSize(12);
    painter.setFont(font);
    const int advance = QFontMetrics(font).horizontalAdvance(emptyText);
    painter.drawText((w - advance) / 2, y + picture.height() + 10, emptyText);
}

CheckableHeader::CheckableHeader(Qt::Orientation orientation, QWidget* parent, int x, int y)
    : QHeaderView(orientation, parent)
{
    checkBox = new QCheckBox(this);
    checkBox->setObjectName("headerCheckBox");
    checkBox->move(x, y);
    // stateChanged also fires when code sets the box, so checkBoxClicked is not limited to mouse
    // clicks; block the box's signals to change it silently.
    connect(checkBox, &QCheckBox::stateChanged, this, &CheckableHeader::checkBoxStateChanged);
}

void CheckableHeader::checkBoxStateChanged(int state)
{
    emit checkBoxClicked(state == Qt::Checked);
}

CustomDelegateSelected::CustomDelegateSelected(QObject* parent) : QStyledItemDelegate(parent) {}

QRect CustomDelegateSelected::CheckRect(const QStyleOptionViewItem& option)
{
    // Painting and hit testing share this rectangle, so the box reacts exactly where it is drawn.
    // A 16x16 decoration in a 40x30 cell at the origin gives (12, 7).
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, option.decorationSize, option.rect);
}

void CustomDelegateSelected::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyleOptionViewItem filled(option);
    initStyleOption(&filled, index);
    const QVariant check = index.data(Qt::CheckStateRole);
    // A cell with a check state shows its box alone: the early return leaves out its text.
    if (check.isValid() && !check.isNull()) {
        QStyleOptionButton box;
        box.rect = CheckRect(option);
        box.state = QStyle::State_Enabled | (check.toInt() != Qt::Unchecked ? QStyle::State_On : QStyle::State_Off);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, painter);
        painter->restore();
        return;
    }
    const QVariant colour = index.data(kColourRole);
    // The default painting would give selected text the palette's highlight colour. Unselected
    // cells fall through to it and get their colour from the item's foreground.
    if (index.data(kKeepColourRole).toBool() && (option.state & QStyle::State_Selected) && colour.isValid()) {
        painter->save();
        painter->setPen(QColor::fromRgba(colour.toUInt()));
        painter->drawText(filled.rect, int(filled.displayAlignment), filled.text);
        painter->restore();
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

bool CustomDelegateSelected::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint at = mouse->position().toPoint();
    if (!option.rect.contains(at))
        return false;
    // A double click is consumed anywhere in the cell, before the box is tested, so this event
    // never toggles it.
    if (event->type() == QEvent::MouseButtonDblClick)
        return true;
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!check.isValid() || check.isNull() || !CheckRect(option).contains(at))
        return false;
    // Anything but Checked becomes Checked, a partial state included.
    const int next = check.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    return model->setData(index, next, Qt::CheckStateRole);
}

bool FindTableRowByText(QTableWidget* table, int column, const QString& text, int* row, bool useText, int role)
{
    if (!table)
        return false;
    // The scan runs from the top and the first match wins; without a match *row keeps its old
    // value.
    for (int r = 0; r < table->rowCount(); ++r) {
        QTableWidgetItem* item = table->item(r, column);
        if (!item)
            continue;
        const QString value = useText ? item->text() : item->data(role).toString();
        if (value == text) {
            if (row)
                *row = r;
            return true;
        }
    }
    return false;
}

QTableWidgetItem* MakeCell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The colour is stored twice because two painters need it: kColourRole serves the delegate's
// selected branch, the foreground its default painting.
void SetCellColour(QTableWidgetItem* item, const QString& text, unsigned argb)
{
    item->setText(text);
    item->setData(kKeepColourRole, true);
    item->setData(kColourRole, argb);
    item->setForeground(QColor::fromRgba(argb));
}

QTableWidgetItem* MakeColouredCell(const QString& text, unsigned argb)
{
    QTableWidgetItem* item = MakeCell(text);
    SetCellColour(item, text, argb);
    return item;
}

CheckableHeader* SetUpDeviceTable(QTableWidget* table, const QStringList& headerKeys, int boxX, int boxY,
                                  const QString& headerStyle)
{
    table->setColumnCount(int(headerKeys.size()));
    // The view does not take ownership of a delegate, so the table is made its parent to free it.
    table->setItemDelegate(new CustomDelegateSelected(table));
    auto* header = new CheckableHeader(Qt::Horizontal, table, boxX, boxY);
    table->setHorizontalHeader(header);
    for (int c = 0; c < headerKeys.size(); ++c) {
        const QString key = headerKeys[c];
        // An empty key gives a blank heading and is never looked up.
        table->setHorizontalHeaderItem(
            c, new QTableWidgetItem(key.isEmpty() ? QString() : TranslateKey(key.toUtf8().constData())));
    }
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    header->setStyleSheet(headerStyle);
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->setStyleSheet(" QTableWidget::item:focus {border: none; outline: none; } "
                         "QScrollBar:vertical { background: #F0F0F0; width: 8px; margin: 0px 0px 0px 0px; }"
                         "QScrollBar::handle:vertical{ background: #AAAAAA; min-height: 20px; border-radius: 3px; }"
                         "QScrollBar::add-line:vertical{ background: none; height: 0px; subcontrol-position: bottom; "
                         "subcontrol-origin: margin; }"
                         "QScrollBar::sub-line:vertical{ background: none; height: 0px; subcontrol-position: top; "
                         "subcontrol-origin: margin; }"
                         "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{ background: none; }");
    table->setFocusPolicy(Qt::NoFocus);
    return header;
}

void SetColumnShares(QTableWidget* table, double width, const std::vector<double>& parts)
{
    // Stops at the shorter of parts and columns; further columns keep their width. A width of 805
    // with a part of 0.1 gives 80.
    for (std::size_t i = 0; i < parts.size() && int(i) < table->columnCount(); ++i)
        table->setColumnWidth(int(i), int(width * parts[i]));
}
