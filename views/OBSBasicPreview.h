// The main window's grid preview: the libobs display on which the window's
// current scene (the camera grid of the current page, or the custom scene)
// is drawn. It maps pointer positions into the scene, finds the items and
// camera tiles under them, and takes a device dragged from the device tree
// ("application/x-obs-source", the device ID in UTF-8): dropped on a camera
// tile, the device goes to the window, which decides whether it is bound
// to that tile.
//
// A camera tile pressed with the left button follows the pointer while the
// button is held; the tile under the pointer meanwhile is the drop target,
// drawn tinted. Released there on a grid page, the two tiles' cameras
// change places; the tile itself always goes back to its place. Presses on
// a tile reach its camera as clicks (left at the press, right at the
// release). Without a button held, the tile under the pointer is hovered
// (framed) and a bound grid tile shows the control bar at its corner.
//
// Over the scene it draws, on libobs's graphics thread, the frames of the
// hovered, highlighted and selected items, the drop target's tint, the
// overflow marks of selected items and the labelled spacing guides of a single
// selected item (views/preview/PreviewOverlays.cpp).
//
// Threads: input runs on the GUI thread. The item lists are shared with the
// graphics thread under their mutexes (hoverItems under itemsMutex,
// highlightItems under highlightMutex, each held only for a copy, clear,
// append or scan, never both at once); the drag state is published to it as
// copies under a mutex of its own. What the preview needs of the window (the
// scene shown, where the canvas lies, the unit-square vertex buffer, what a
// drop does) comes through PreviewHost, which the window sets once built.
#pragma once

#include "views/OBSQTDisplay.h"

#include <obs.h>
#include <obs.hpp>
#include <graphics/matrix4.h>

#include <QPoint>
#include <QPointF>
#include <QString>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

class ViewContrlBar;

// A handle of a selected item under the pointer or being dragged: the edge
// bits combine into the eight box handles (top-left 5 ... bottom-right 10).
enum PreviewHandle : uint32_t {
    kHandleNone = 0,
    kHandleLeft = 1,
    kHandleRight = 2,
    kHandleTop = 4,
    kHandleBottom = 8,
    kHandleRotate = 16,
};

// The window that shows the preview (GUI thread).
class PreviewHost {
public:
    // The scene drawn now (not owning; null when none).
    virtual obs_scene_t* currentScene() const = 0;
    // Where the canvas lies in the display: its origin in device pixels,
    // device pixels per scene unit, and the device pixel ratio.
    virtual int previewX() const = 0;
    virtual int previewY() const = 0;
    virtual float previewScale() const = 0;
    virtual float getDevicePixelRatio() const = 0;
    // Size of the drawn canvas in display pixels (set by every frame).
    virtual int previewCX() const = 0;
    virtual int previewCY() const = 0;
    // The unit square as a four-vertex triangle strip (graphics thread; null
    // without libobs).
    virtual gs_vertbuffer_t* box() const = 0;
    // The custom scene (shown when no layout is chosen): no tiles swap there.
    virtual obs_scene_t* baseScene() const = 0;
    // A device dragged from the device tree was dropped on a camera tile.
    virtual void dropDeviceOnItem(const QString& deviceId, OBSSceneItem item) = 0;
    // Two tiles' cameras changed places: the selected camera's frames follow.
    virtual void SlotUpdateSelectedItemsGridLines() = 0;

protected:
    ~PreviewHost() = default;
};

class OBSBasicPreview : public OBSQTDisplay {
    Q_OBJECT
public:
    explicit OBSBasicPreview(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~OBSBasicPreview() override;

    // The window behind the preview; null until set (then nothing is found
    // under the pointer and drops bind nothing).
    void SetHost(PreviewHost* host) { m_host = host; }

    // A widget point (logical pixels) in scene units.
    vec2 WidgetToScene(QPointF point) const;
    // The topmost unlocked item with video under a scene point; with
    // selectBelow, a selected item lying above another hit item gives the
    // one below it.
    OBSSceneItem ItemAtScenePos(vec2 pos, bool selectBelow) const;
    // The camera tile (a "ppcs_source" item, locked or not) under a widget
    // point: the topmost one, or with exclude set the lowest other than
    // exclude.
    OBSSceneItem GetCameraItemAtPos(QPointF point, obs_sceneitem_t* exclude = nullptr) const;
    OBSSceneItem FindCameraTile(vec2 pos, obs_sceneitem_t* exclude = nullptr) const;
    // An item's size in scene units: its bounds when it has any, else its
    // source's cropped size times its scale.
    static vec2 GetSceneItemSize(obs_sceneitem_t* item);

    // Drawing (libobs's graphics thread, inside the window's draw callback).
    // The overflow marks of selected items, with the whole display as
    // viewport, before the scene is rendered.
    void DrawItemOverflow();
    // Frames of hovered, highlighted and selected items with the handles of
    // selected ones, and the drop target's tint; after the scene.
    void DrawSelectionBoxes();
    // The four guides from a single selected unlocked item to the canvas's
    // edges, each labelled with its length in canvas pixels ("120 px");
    // after DrawSelectionBoxes.
    void DrawSpacingGuides();

    // ---- the scene-item editing engine (views/preview/SceneItemEditing.cpp) ----
    // It edits only unlocked items (the custom scene's); on the grid pages,
    // whose items are all locked, it changes nothing but the selection.
    // Shift, Ctrl and Alt are read from the application's keyboard state.

    // Whether a selected item with video lies under a scene point.
    bool IsSelectedAt(vec2 pos) const;
    // Click selection: the item under pos alone (a click where a selected
    // item lies above another gives the one below; a miss clears the whole
    // selection); with Ctrl the topmost item's selection toggles.
    void HandleClick(vec2 pos);
    void SelectOnlyAt(vec2 pos);
    // The rubber band from start to pos (scene units): the unlocked visible
    // items it touches become hoverItems.
    void CollectItemsInBox(vec2 start, vec2 pos);
    // Finds the handle of a selected item under pos (logical pixels relative
    // to the canvas origin, within 6 logical pixels) and prepares its drag.
    void PickHandle(vec2 pos, bool ignoreGroup);
    // The pointer shape for a handle.
    void UpdateHandleCursor(PreviewHandle handle);
    // Moves the selected unlocked items so far by pos - startPos, snapped.
    void DragSelectedItems(vec2 pos);
    // How far a box tl..br must move to snap to the canvas's edges or centre.
    vec2 CanvasSnapOffset(vec2 tl, vec2 br) const;
    // Handle drags to pos (scene units, in the group's space inside a group).
    void ResizeFromHandle(vec2 pos);
    void SnapResizeToCanvas(vec2& tl, vec2& br);
    void CropFromHandle(vec2 pos);
    void RotateFromHandle(vec2 pos);
    // Makes size keep base's aspect for a handle, moving tl or br with it.
    static void KeepAspect(vec2& tl, vec2& br, vec2& size, PreviewHandle handle, vec2 base);

    // Editing state (GUI thread). Public for the window's tests and the
    // overlays; written only by the engine and the event handlers.
    OBSSceneItem handleItem;   // item whose handle is under the pointer or dragged
    OBSSceneItem handleGroup;  // its group while a handle drag runs inside one
    PreviewHandle activeHandle = kHandleNone;
    obs_sceneitem_crop handleStartCrop{};
    float handleStartRot = 0.0f;  // degrees
    vec2 rotateCenter{};
    vec2 rotateOffset{};
    vec2 handleItemSize{};
    matrix4 sceneToItem{};
    matrix4 itemToScene{};
    matrix4 invGroupTransform{};
    // During a press the press point in scene units (rounded); while
    // hovering the pointer relative to the canvas origin in logical pixels.
    vec2 startPos{};
    vec2 lastMoveOffset{};
    bool mouseOverSelection = false;
    bool cropping = false;
    // Items selected at the press when Alt, Shift or Ctrl was held, kept
    // with a reference each (under itemsMutex).
    std::vector<OBSSceneItem> keptSelection;

    // Items drawn with the hover frame (the tile under the pointer, or the
    // tiles of the device under the pointer in the window's device tree).
    // Plain pointers, compared only; may hold null entries.
    std::vector<obs_sceneitem_t*> hoverItems;
    std::mutex itemsMutex;
    // Tiles of the device selected in the window's device tree, drawn with
    // the highlight frame; written only by the window. Plain pointers, compared only.
    std::vector<obs_sceneitem_t*> highlightItems;
    std::mutex highlightMutex;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // The editing engine's parts of the event handlers.
    void EditPress(QMouseEvent* event);
    enum class EditStep { Edited, Blocked, RubberBand };
    // A move with the left press held, up to the rubber band.
    EditStep EditDrag(vec2& pos);
    void EditRubberBand(vec2 pos);
    void EditRelease(vec2 pos);
    // The item under the pointer while no button is down (null: none),
    // with the handle under it and the pointer shape.
    void EditHover(QPointF point, obs_sceneitem_t* item);
    // The scene drawn now, with a reference of its own (null: none).
    OBSScene EditedScene() const;

    // The drag state as the graphics thread sees it.
    struct DragView {
        OBSSceneItem dragTile;
        OBSSceneItem dropTarget;
        bool boxSelecting = false;
        bool leftHeld = false;
    };
    void PublishDrag();
    DragView DragForDrawing();
    // Puts dragTile back where the press found it.
    void PutTileBack();
    // Sends the camera tile under the event a click of button `type` (Qt's
    // value: 1 left, 2 right); nothing where there is no tile.
    void SendClickToTile(QMouseEvent* event, int32_t type, bool mouseUp);
    // Binds the control bar to a grid tile and shows it at the tile's
    // bottom-right corner (not over a free tile).
    void ShowControlBarOver(obs_sceneitem_t* tile);

    // Per item, for obs_scene_enum_items (graphics thread).
    static bool DrawItemFrame(obs_scene_t* scene, obs_sceneitem_t* item, void* param);
    static bool DrawOverflowOfItem(obs_scene_t* scene, obs_sceneitem_t* item, void* param);
    void DrawDropTarget(const DragView& drag, float previewScale, float pixelRatio);
    // One guide from start to end (fractions of the drawn canvas of size
    // viewport) and its label; index 0, 1 run down, 2, 3 across.
    void DrawSpacingGuide(int index, vec2 start, vec2 end, vec2 viewport, float pixelRatio, float previewScale);
    void SetGuideLabel(int index, int px);
    static obs_source_t* CreateGuideLabel(float pixelRatio);

    PreviewHost* m_host = nullptr;        // not owned; the window outlives its preview
    ViewContrlBar* controlBar = nullptr;  // child

    // GUI thread: the tile drag.
    OBSSceneItem dragTile;
    OBSSceneItem dropTarget;
    vec2 tileStartPos{};
    vec2 pressScenePos{};
    bool mouseDown = false;
    bool mouseMoved = false;
    bool leftHeld = false;
    bool boxSelecting = false;
    bool rightPressPending = false;
    // Copies of the four above for the graphics thread.
    std::mutex dragMutex;
    DragView publishedDrag;

    // Graphics thread only (made on first use, freed by the destructor).
    gs_texture_t* overflowTexture = nullptr;
    gs_vertbuffer_t* quadBuffer = nullptr;
    gs_vertbuffer_t* circleBuffer = nullptr;
    float groupRot = 0.0f;
    // A guide's label, a private text source owned here. When libobs has
    // ended first, its end took the source along: the label is forgotten.
    struct GuideLabel : OBSSourceAutoRelease {
        using OBSSourceAutoRelease::OBSSourceAutoRelease;
        using OBSSourceAutoRelease::operator=;
        void Forget() { val = nullptr; }
    };
    // The guides' labels and the length each shows.
    std::array<GuideLabel, 4> guideLabels;
    std::array<int, 4> guideLabelPx{-1, -1, -1, -1};
};
