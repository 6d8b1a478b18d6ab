/*
 * Keeps each camera as one tree item whose column-0 data roles carry its ID, name, time and sort
 * number; lookups walk the tree and read these roles, with no separate index. InsertDeviceRow
 * places a row by time, and SortBySortNumber can later impose the manual order. TakeRows moves
 * items into m_takenRows instead of deleting them, and InsertDeviceRow looks there by ID before
 * making a new item, so pointers to a row stay good while it is out of the tree.
 */
#include "mainwindow/tree/DeviceTreeView.h"

#include "app/Locale.h"
#include "views/CustomTooltip.h"
#include "views/SourceListWidget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>
#include <QTreeWidgetItem>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace tree {

namespace {

constexpr auto kPresetTipDuration = 500ms;

constexpr char kOnlineIcon[] = ":/imgs/cam_list_online.png";
constexpr char kOnlineLockIcon[] = ":/imgs/cam_list_online_lock.png";
constexpr char kOfflineIcon[] = ":/imgs/cam_list_offline.png";
constexpr char kUnknownIcon[] = ":/imgs/question.png";

// An empty or unparsable text gives an invalid time, earlier than every valid one.
QDateTime ParseTime(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Strict order: equal times, or two invalid ones, are not earlier than each other, so a new row
// goes below rows of the same time.
bool Earlier(const QDateTime& a, const QDateTime& b)
{
    // Nothing is earlier than an invalid time, so a row without a usable time runs through the
    // whole insert loop and lands last.
    if (!b.isValid())
        return false;
    return !a.isValid() || a < b;
}

QString PasswordErrorTip(const QString& id)
{
    return id + "\n" + TranslateKey("PromptDevPwdErr");
}

}  // namespace

DeviceTreeView::DeviceTreeView(QWidget* window, SourceListWidget* tree, QTreeWidgetItem* deviceRoot, QHBoxLayout* bar,
                               QWidget* sidePanel)
    : m_tree(tree), m_deviceRoot(deviceRoot), m_sidePanel(sidePanel)
{
    // Rows can't be edited in place, mouse moves arrive without a pressed button, and a right
    // click becomes the customContextMenuRequested signal.
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setMouseTracking(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tooltip = new CustomTooltip(QString(), m_tree);
    // The filter row sits beside the tree (the playback page's form uses the
    // same object names, so the whole window is not searched).
    QWidget* treePanel = m_tree->parentWidget() ? m_tree->parentWidget() : window;
    // Both lookups give null when the panel has no such child, and the accessors then hand out
    // that null.
    m_searchEdit = treePanel->findChild<QLineEdit*>("lineEdit");
    m_searchButton = treePanel->findChild<QPushButton*>("pushButton_5");

    QWidget* barWidget = bar->parentWidget();
    m_allVideoButton = new QPushButton(barWidget);
    m_allVideoButton->setObjectName("pushButton_10");
    m_allVideoButton->setFixedSize(26, 23);  // the bar's size
    m_syncPositionsButton = new QPushButton(barWidget);
    m_syncPositionsButton->setObjectName("pushButton_11");
    m_syncPositionsButton->setFixedSize(26, 23);
    m_syncPositionsButton->setStyleSheet("QPushButton { border: none; image: url(:/imgs/synchronous.png); }");
    m_syncPositionsButton->setToolTip(TranslateKey("prew.synchronousPosition"));
    bar->addWidget(m_allVideoButton);
    bar->addWidget(m_syncPositionsButton);
}

DeviceTreeView::~DeviceTreeView() = default;

QTreeWidgetItem* DeviceTreeView::FindDeviceRow(const QString& id) const
{
    for (int i = 0; i < m_deviceRoot->childCount(); ++i)
        if (m_deviceRoot->child(i)->data(0, DeviceIdRole).toString() == id)
            return m_deviceRoot->child(i);
    return nullptr;
}

QTreeWidgetItem* DeviceTreeView::InsertDeviceRow(const QString& id, const QString& name, const QString& timeText,
                                                 bool* created)
{
    m_sidePanel->show();
    const QDateTime time = ParseTime(timeText);
    int index = 0;
    // Stops at the first row older than the new one: with rows at 12:00 and 10:00, a row of 11:00
    // gets index 1. After a manual sort the rows need not be in time order, and the place is still
    // before the first older row.
    for (; index < m_deviceRoot->childCount(); ++index)
        if (Earlier(ParseTime(m_deviceRoot->child(index)->data(0, DeviceTimeRole).toString()), time))
            break;

    // A row taken out earlier still carries the camera's connections.
    for (auto it = m_takenRows.begin(); it != m_takenRows.end(); ++it) {
        if ((*it)->data(0, DeviceIdRole).toString() != id)
            continue;
        // Ownership must leave the unique_ptr before the erase, which would otherwise delete the
        // item. The ID and tool tip are still on the row; only time and name are renewed.
        QTreeWidgetItem* row = it->release();
        m_takenRows.erase(it);
        row->setData(0, DeviceTimeRole, timeText);
        m_deviceRoot->insertChild(index, row);
        // It may come back under another name (removed, then added anew).
        SetRowName(row, name);
        *created = false;
        return row;
    }

    auto* row = new QTreeWidgetItem();
    m_deviceRoot->insertChild(index, row);
    row->setData(0, DeviceNameRole, name);
    row->setData(0, DeviceTimeRole, timeText);
    SetRowText(row, name);
    row->setData(0, DeviceIdRole, id);
    row->setToolTip(0, id);
    // Opens the group when a new row is its only one; further rows leave a group the user has
    // collapsed as it is.
    if (m_deviceRoot->childCount() == 1)
        m_deviceRoot->setExpanded(true);
    *created = true;
    return row;
}

void DeviceTreeView::SetRowName(QTreeWidgetItem* row, const QString& name)
{
    row->setData(0, DeviceNameRole, name);
    SetRowText(row, name);
}

void DeviceTreeView::SetRowText(QTreeWidgetItem* row, const QString& text)
{
    // Blocking the tree suppresses its itemChanged signal for the text only; the setData calls on
    // a row in the tree still raise it. The former blocking state is put back, so a caller's own
    // block survives.
    QTreeWidget* tree = row->treeWidget();
    const bool blocked = tree ? tree->blockSignals(true) : false;
    row->setText(0, text);
    if (tree)
        tree->blockSignals(blocked);
}

void DeviceTreeView::AddUnknownRow(const QString& did, const QString& nickname)
{
    if (!m_unknownRoot) {
        m_unknownRoot = new QTreeWidgetItem(QStringList(TranslateKey("Tv.Unknown")));
        m_unknownRoot->setIcon(0, QIcon(kUnknownIcon));
        // The group must be in the tree before setExpanded, which has no effect on an item without
        // a tree.
        m_tree->addTopLevelItem(m_unknownRoot);
        m_unknownRoot->setExpanded(true);
    }
    // A repeated ID keeps the existing row, along with its first nickname.
    for (int i = 0; i < m_unknownRoot->childCount(); ++i)
        if (m_unknownRoot->child(i)->data(0, DeviceIdRole).toString() == did)
            return;
    auto* row = new QTreeWidgetItem(m_unknownRoot);
    SetRowText(row, nickname);
    row->setToolTip(0, did);
    row->setData(0, DeviceIdRole, did);
    row->setIcon(0, QIcon(kOfflineIcon));
}

void DeviceTreeView::TakeUnknownRow(const QString& did)
{
    if (m_unknownRoot)
        TakeRows(m_unknownRoot, QSet<QString>{did});
}

void DeviceTreeView::TakeRows(const QSet<QString>& ids)
{
    TakeRows(m_deviceRoot, ids);
    if (m_unknownRoot)
        TakeRows(m_unknownRoot, ids);
}

void DeviceTreeView::TakeRows(QTreeWidgetItem* group, const QSet<QString>& ids)
{
    // A matching row leaves with its whole subtree; other rows are searched deeper. The index
    // advances only past rows that stay: with A, B, C and the IDs of A and B, both are taken at
    // index 0, and C ends the loop at 1.
    for (int i = 0; i < group->childCount();) {
        QTreeWidgetItem* row = group->child(i);
        if (ids.contains(row->data(0, DeviceIdRole).toString())) {
            m_takenRows.emplace_back(group->takeChild(i));
            continue;  // the next row moved into this place
        }
        TakeRows(row, ids);
        ++i;
    }
}

QSet<QString> DeviceTreeView::ListedIds() const
{
    // Reads direct children only, while TakeRows also descends into them.
    QSet<QString> ids;
    if (m_unknownRoot)
        for (int i = 0; i < m_unknownRoot->childCount(); ++i)
            ids.insert(m_unknownRoot->child(i)->data(0, DeviceIdRole).toString());
    for (int i = 0; i < m_deviceRoot->childCount(); ++i)
        ids.insert(m_deviceRoot->child(i)->data(0, DeviceIdRole).toString());
    return ids;
}

void DeviceTreeView::SortBySortNumber()
{
    // The pointers are collected first because moving rows shifts the child indexes.
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < m_deviceRoot->childCount(); ++i)
        rows << m_deviceRoot->child(i);
    // A row without a sort number counts as 0. The sort is not stable, so rows with equal numbers
    // may change places.
    std::sort(rows.begin(), rows.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return a->data(0, SortNumberRole).toInt() < b->data(0, SortNumberRole).toInt();
    });
    // Taking the current row out makes the tree choose another, so it is remembered and set again
    // afterwards.
    QTreeWidgetItem* current = m_tree->currentItem();
    for (int i = 0; i < rows.size(); ++i) {
        // removeChild does not delete the item. Before step i the places below i are final: C, A,
        // B with numbers 3, 1, 2 becomes A, C, B and then A, B, C.
        m_deviceRoot->removeChild(rows[i]);
        m_deviceRoot->insertChild(i, rows[i]);
    }
    if (current && current->treeWidget() == m_tree)
        m_tree->setCurrentItem(current);
    m_tree->viewport()->update();
}

void DeviceTreeView::ShowState(QTreeWidgetItem* row, RowState state, bool withTip)
{
    // Offline, and Online without withTip, leave the tool tip alone, so a password error shown by
    // Locked stays until an Online with withTip.
    switch (state) {
    case RowState::Offline: row->setIcon(0, QIcon(kOfflineIcon)); break;
    case RowState::Online:
        row->setIcon(0, QIcon(kOnlineIcon));
        if (withTip)
            row->setToolTip(0, row->data(0, DeviceIdRole).toString());
        break;
    case RowState::Locked:
        row->setIcon(0, QIcon(kOnlineLockIcon));
        row->setToolTip(0, PasswordErrorTip(row->data(0, DeviceIdRole).toString()));
        break;
    }
}

bool DeviceTreeView::HasDeviceItem(const QString& id) const
{
    // Searches depth first through all levels, the group items included; a std::function lets the
    // lambda call itself. Taken rows are not found. An empty id matches an item that has no ID.
    std::function<bool(QTreeWidgetItem*)> holds = [&](QTreeWidgetItem* item) {
        if (item->data(0, Qt::UserRole).toString() == id)
            return true;
        for (int i = 0; i < item->childCount(); ++i)
            if (holds(item->child(i)))
                return true;
        return false;
    };
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (holds(m_tree->topLevelItem(i)))
            return true;
    return false;
}

void DeviceTreeView::Filter(const QString& text)
{
    FilterTreeItems(m_tree->invisibleRootItem(), text.toLower());
}

void DeviceTreeView::SetAllVideoButton(bool open)
{
    if (!m_allVideoButton)
        return;
    // The tip names what the next click does, so open views show the "close all" text.
    m_allVideoButton->setStyleSheet(open ? "image:url(:/imgs/playing.png)" : "image:url(:/imgs/pause_play.png)");
    m_allVideoButton->setToolTip(TranslateKey(open ? "prew.closeallvideo" : "prew.openallvideo"));
}

void DeviceTreeView::ShowPresetTip(int code)
{
    // The offset is the tree's height less the tip's current height: 600 and 40 give 560. Every
    // code but 0 shows the "not supported" text.
    const int h = m_tree->height() - m_tooltip->height();
    const QPoint at = m_tree->mapToGlobal(QPoint(code == 0 ? 5 : 10, h));
    m_tooltip->ShowAt(at, TranslateKey(code == 0 ? "listview.readerr" : "listview.devNotSupport"),
                      int(kPresetTipDuration.count()));
}

void DeviceTreeView::ShowSortFailed(const QString& message)
{
    QToolTip::showText(m_tree->mapToGlobal(QPoint(0, 0)), message);
}

void DeviceTreeView::ShowUploadProgress(int done, int total)
{
    // The point lies 14 pixels past the right edge of the 26-pixel button; 3 of 8 uploads show as
    // "3/8".
    QToolTip::showText(m_syncPositionsButton->mapToGlobal(QPoint(40, 0)), QString("%1/%2").arg(done).arg(total));
}

}  // namespace tree
