// The rows of the live page's device tree: the account's cameras under the
// device group, records without a camera object under the unknown group
// (made on first use), their names, state icons and tool tips, the order,
// the search filter, and the two buttons of the bottom bar that belong to
// the tree (open/close all views, upload the tile positions). It shows; what
// happens to the cameras is the controller's (DeviceTreeController).
//
// GUI thread only.
#pragma once

#include <QSet>
#include <QString>
#include <Qt>

#include <memory>
#include <vector>

class CustomTooltip;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QTreeWidgetItem;
class QWidget;
class SourceListWidget;

namespace tree {

// Data roles of a device row (column 0).
enum DeviceItemRole : int {
    DeviceIdRole = Qt::UserRole,  // the device ID (key of the account's device map)
    DeviceNameRole,               // the nickname (rows of the device group)
    DeviceTimeRole,               // the cloud record's "time", ISO 8601 (rows of the device group)
    SortNumberRole,               // the manual sort number, an int (rows of the device group)
};

// What a row's icon says.
enum class RowState { Offline, Online, Locked };

class DeviceTreeView {
public:
    // tree and deviceRoot come from the window's form; the two buttons go
    // onto bar; sidePanel shows once the first camera row arrives; the
    // search field and its button are looked up under window.
    DeviceTreeView(QWidget* window, SourceListWidget* tree, QTreeWidgetItem* deviceRoot, QHBoxLayout* bar,
                   QWidget* sidePanel);
    ~DeviceTreeView();
    DeviceTreeView(const DeviceTreeView&) = delete;
    DeviceTreeView& operator=(const DeviceTreeView&) = delete;

    SourceListWidget* Tree() const { return m_tree; }
    QTreeWidgetItem* DeviceRoot() const { return m_deviceRoot; }
    QTreeWidgetItem* UnknownRoot() const { return m_unknownRoot; }
    QLineEdit* SearchEdit() const { return m_searchEdit; }
    QPushButton* SearchButton() const { return m_searchButton; }
    QPushButton* AllVideoButton() const { return m_allVideoButton; }
    QPushButton* SyncPositionsButton() const { return m_syncPositionsButton; }

    // The row of the device group carrying id, or null.
    QTreeWidgetItem* FindDeviceRow(const QString& id) const;
    // Puts a camera's row under the device group, newest "time" first: the
    // row it had before it was taken out (*created false), or a new one;
    // either shows name.
    QTreeWidgetItem* InsertDeviceRow(const QString& id, const QString& name, const QString& timeText, bool* created);
    // The nickname of a device row.
    static void SetRowName(QTreeWidgetItem* row, const QString& name);
    // Sets a row's text without the tree hearing of it.
    static void SetRowText(QTreeWidgetItem* row, const QString& text);
    // A record without a camera object under the unknown group (once per ID).
    void AddUnknownRow(const QString& did, const QString& nickname);
    // Takes the unknown group's row of did out (its camera came after all).
    void TakeUnknownRow(const QString& did);

    // Takes the rows of these IDs out of both groups (kept for a return).
    void TakeRows(const QSet<QString>& ids);
    // The IDs of every row of both groups.
    QSet<QString> ListedIds() const;
    // Orders the device group by sort number, keeping the current row.
    void SortBySortNumber();

    // Shows a row's state. withTip: the online state also resets the tool
    // tip to the ID (the locked state always names the password error).
    static void ShowState(QTreeWidgetItem* row, RowState state, bool withTip);

    bool HasDeviceItem(const QString& id) const;
    void Filter(const QString& text);
    void SetAllVideoButton(bool open);
    // The tree's short tip about the clicked camera's preset list (code 0:
    // cannot read, 2: not supported).
    void ShowPresetTip(int code);
    void ShowSortFailed(const QString& message);
    void ShowUploadProgress(int done, int total);

private:
    void TakeRows(QTreeWidgetItem* group, const QSet<QString>& ids);

    SourceListWidget* m_tree;
    QTreeWidgetItem* m_deviceRoot;
    QWidget* m_sidePanel;
    QTreeWidgetItem* m_unknownRoot = nullptr;  // the "Tv.Unknown" group, made on first use
    // Rows taken out of the tree: the cameras' connections still refer to
    // them, so they live as long as the window.
    std::vector<std::unique_ptr<QTreeWidgetItem>> m_takenRows;
    CustomTooltip* m_tooltip = nullptr;
    QLineEdit* m_searchEdit = nullptr;             // lineEdit
    QPushButton* m_searchButton = nullptr;         // pushButton_5
    QPushButton* m_allVideoButton = nullptr;       // pushButton_10
    QPushButton* m_syncPositionsButton = nullptr;  // pushButton_11
};

}  // namespace tree
