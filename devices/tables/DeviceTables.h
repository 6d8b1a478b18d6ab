// The small widgets both device tables of the management page and the batch
// dialog are built from: a table that paints a placeholder when empty, a
// header with a tick box for "all rows", and a delegate that draws centred
// tick boxes in column 0 and keeps a cell's own text colour when the row is
// selected. Plus the row look-up by a column's text and the cell helpers.
#pragma once

#include <QCheckBox>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>

// Item data roles of both tables.
inline constexpr int kKeepColourRole = Qt::UserRole;   // bool: keep the text colour when selected
inline constexpr int kColourRole = Qt::UserRole + 1;   // unsigned 0xAARRGGBB
inline constexpr int kPayloadRole = Qt::UserRole + 2;  // the cell's payload
inline constexpr unsigned kIpColour = 0xFF3E7BFA;
inline constexpr unsigned kConnectedColour = 0xFF000000;
inline constexpr unsigned kDisconnectedColour = 0xFFFF0000;

class MyTableWidget : public QTableWidget {
    Q_OBJECT
public:
    explicit MyTableWidget(QWidget* parent = nullptr);

    QString emptyText;
    QString emptyImage;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CheckableHeader : public QHeaderView {
    Q_OBJECT
public:
    CheckableHeader(Qt::Orientation orientation, QWidget* parent, int x, int y);

    QCheckBox* checkBox = nullptr;

signals:
    void checkBoxClicked(bool checked);

private slots:
    void checkBoxStateChanged(int state);
};

class CustomDelegateSelected : public QStyledItemDelegate {
public:
    explicit CustomDelegateSelected(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the centred tick box of a cell lies.
    static QRect CheckRect(const QStyleOptionViewItem& option);
};

// True when a row's item in column has text (useText) or role data (as text)
// equal to text; its index goes to *row when row is not null.
bool FindTableRowByText(QTableWidget* table, int column, const QString& text, int* row = nullptr, bool useText = true,
                        int role = kPayloadRole);

// A centred, read-only cell.
QTableWidgetItem* MakeCell(const QString& text);
// A centred, read-only cell whose text keeps colour when selected.
QTableWidgetItem* MakeColouredCell(const QString& text, unsigned argb);
// Sets a cell's text and kept colour (foreground too).
void SetCellColour(QTableWidgetItem* item, const QString& text, unsigned argb);
// The header and style settings both page tables share; installs the
// delegate and a CheckableHeader(x, y) and returns it.
CheckableHeader* SetUpDeviceTable(QTableWidget* table, const QStringList& headerKeys, int boxX, int boxY,
                                  const QString& headerStyle);
// Sets the widths of the columns to width * parts[i], truncated.
void SetColumnShares(QTableWidget* table, double width, const std::vector<double>& parts);
