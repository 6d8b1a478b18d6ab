#include "views/OBSBasicPreview.h"

#include "views/SourceListWidget.h"
#include "views/controlbar/ViewContrlBar.h"

#include "device/camera/PPCSDeviceObj.h"
#include "platform/obs-additions/obs-additions.h"

#include <graphics/matrix4.h>
#include <graphics/vec3.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>

#include <cmath>
#include <cstring>

namespace {

// How far a point mapped into an item's box and back may land from where it
// started (scene units): farther means the box transform can't be inverted.
constexpr float kRoundTripTolerance = 0.01f;
constexpr char kCameraSourceId[] = "ppcs_source";

bool HasVideo(obs_source_t* source)
{
    return source && (obs_source_get_output_flags(source) & OBS_SOURCE_VIDEO) != 0;
}

// Whether pos lies inside the item's box: mapped into box space it lands in
// the unit square, and mapped back it lands where it started.
bool BoxContains(obs_sceneitem_t* item, vec2 pos)
{
    matrix4 box, inverse;
    obs_sceneitem_get_box_transform(item, &box);
    matrix4_inv(&inverse, &box);
    vec3 scenePoint, boxPoint, back;
    vec3_set(&scenePoint, pos.x, pos.y, 0.0f);
    vec3_transform(&boxPoint, &scenePoint, &inverse);
    vec3_transform(&back, &boxPoint, &box);
    if (std::fabs(back.x - pos.x) > kRoundTripTolerance || std::fabs(back.y - pos.y) > kRoundTripTolerance)
        return false;
    return boxPoint.x >= 0.0f && boxPoint.x <= 1.0f && boxPoint.y >= 0.0f && boxPoint.y <= 1.0f;
}

struct ItemSearch {
    vec2 pos;
    bool selectBelow;
    OBSSceneItem found;  // its reference is taken while the scene holds the item
};

struct TileSearch {
    vec2 pos;
    obs_sceneitem_t* exclude;
    OBSSceneItem found;
};

// libobs's interaction flags for a click: the keys held, and the buttons
// held with the event (a press includes its button, a release no longer).
uint32_t ClickModifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons)
{
    uint32_t modifiers = 0;
    if (keys & Qt::ShiftModifier)
        modifiers |= INTERACT_SHIFT_KEY;
    if (keys & Qt::ControlModifier)
        modifiers |= INTERACT_CONTROL_KEY;
    if (keys & Qt::AltModifier)
        modifiers |= INTERACT_ALT_KEY;
    if (buttons & Qt::LeftButton)
        modifiers |= INTERACT_MOUSE_LEFT;
    if (buttons & Qt::MiddleButton)
        modifiers |= INTERACT_MOUSE_MIDDLE;
    if (buttons & Qt::RightButton)
        modifiers |= INTERACT_MOUSE_RIGHT;
    return modifiers;
}

}  // namespace

OBSBasicPreview::OBSBasicPreview(QWidget* parent, Qt::WindowFlags flags) : OBSQTDisplay(parent, flags)
{
    setMouseTracking(true);
    setAcceptDrops(true);
    controlBar = new ViewContrlBar(this);
}

OBSBasicPreview::~OBSBasicPreview()
{
    // The window's draw callback is gone by now: nothing draws with these.
    // (After libobs's end they went with its graphics.)
    if ((overflowTexture || quadBuffer || circleBuffer) && obs_initialized()) {
        obs_enter_graphics();
        gs_texture_destroy(overflowTexture);
        gs_vertexbuffer_destroy(quadBuffer);
        gs_vertexbuffer_destroy(circleBuffer);
        obs_leave_graphics();
    }
    if (!obs_initialized())
        for (GuideLabel& label : guideLabels)
            label.Forget();
}

// ---- the tile drag and the hover (GUI thread) -------------------------------

void OBSBasicPreview::PublishDrag()
{
    std::lock_guard<std::mutex> lock(dragMutex);
    publishedDrag = DragView{dragTile, dropTarget, boxSelecting, leftHeld};
}

OBSBasicPreview::DragView OBSBasicPreview::DragForDrawing()
{
    // The references are taken here, under the lock, so that an item the
    // GUI thread lets go meanwhile stays valid until drawn.
    std::lock_guard<std::mutex> lock(dragMutex);
    return publishedDrag;
}

void OBSBasicPreview::PutTileBack()
{
    // Only a locked tile follows the pointer; an unlocked camera item (the
    // custom scene) is moved by the editing engine and stays where it went.
    if (dragTile && obs_sceneitem_locked(dragTile))
        obs_sceneitem_set_pos(dragTile, &tileStartPos);
}

void OBSBasicPreview::SendClickToTile(QMouseEvent* event, int32_t type, bool mouseUp)
{
    OBSSceneItem tile = GetCameraItemAtPos(event->position());
    obs_source_t* source = tile ? obs_sceneitem_get_source(tile) : nullptr;
    if (!source)
        return;
    obs_mouse_event click{};
    click.modifiers = ClickModifiers(event->modifiers(), event->buttons());
    obs_source_send_mouse_click(source, &click, type, mouseUp, 1);
}

void OBSBasicPreview::mousePressEvent(QMouseEvent* event)
{
    OBSQTDisplay::mousePressEvent(event);
    if (event->button() == Qt::RightButton) {
        rightPressPending = true;
        setCursor(Qt::ArrowCursor);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A tile left over from a drag whose release never came goes back first.
    PutTileBack();
    dragTile = nullptr;
    const QPointF at = event->position();
    pressScenePos = WidgetToScene(QPointF(std::round(at.x()), std::round(at.y())));
    dragTile = GetCameraItemAtPos(at);
    if (dragTile)
        obs_sceneitem_get_pos(dragTile, &tileStartPos);
    SendClickToTile(event, 1, false);
    mouseMoved = false;
    EditPress(event);  // selection, handles and the kept selection of unlocked items
    PublishDrag();
}

void OBSBasicPreview::mouseMoveEvent(QMouseEvent* event)
{
    OBSQTDisplay::mouseMoveEvent(event);
    const vec2 pos = WidgetToScene(event->position());
    leftHeld = event->buttons() == Qt::LeftButton;
    if (!mouseDown) {
        OBSSceneItem item = ItemAtScenePos(pos, true);
        OBSSceneItem tile = FindCameraTile(pos);
        if (!item && tile)
            ShowControlBarOver(tile);
        // An unlocked item under the pointer comes before the tile below it.
        EditHover(event->position(), item ? item.Get() : tile.Get());
        return;
    }
    if (leftHeld && dragTile && obs_sceneitem_locked(dragTile)) {
        // The tile follows the pointer.
        vec2 moved;
        vec2_set(&moved, pos.x - pressScenePos.x + tileStartPos.x, pos.y - pressScenePos.y + tileStartPos.y);
        obs_sceneitem_set_pos(dragTile, &moved);
    }
    // Unlocked items: a handle drag or moving the selection; else the
    // rubber band (and the tile drag's target below).
    vec2 edited = pos;
    const EditStep step = EditDrag(edited);
    if (step != EditStep::RubberBand) {
        if (step == EditStep::Edited)
            mouseMoved = true;
        PublishDrag();
        return;
    }
    boxSelecting = true;
    OBSSceneItem target = GetCameraItemAtPos(event->position(), dragTile);
    dropTarget = target && target != dragTile ? target : nullptr;
    if (dragTile) {
        setCursor(dropTarget ? Qt::OpenHandCursor : Qt::ClosedHandCursor);
        // The dragged tile is drawn above its target.
        if (dropTarget) {
            const int above = obs_sceneitem_get_order_position(dropTarget);
            if (above > obs_sceneitem_get_order_position(dragTile))
                obs_sceneitem_set_order_position(dragTile, above);
        }
    }
    EditRubberBand(edited);
    mouseMoved = true;
    PublishDrag();
}

void OBSBasicPreview::mouseReleaseEvent(QMouseEvent* event)
{
    OBSQTDisplay::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) {
        if (rightPressPending)
            SendClickToTile(event, 2, true);
        rightPressPending = false;
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (mouseDown)
        EditRelease(WidgetToScene(event->position()));
    // A tile dropped on another on a grid page: the two cameras change
    // places (each tile keeps its cell).
    const bool gridPage = m_host && m_host->currentScene() != m_host->baseScene();
    if (gridPage && mouseMoved && leftHeld && dragTile && dropTarget) {
        PPCSDeviceObj::SwapSourcePosition(obs_sceneitem_get_source(dropTarget), obs_sceneitem_get_source(dragTile));
        m_host->SlotUpdateSelectedItemsGridLines();
    }
    // The dragged tile always goes back: on a grid page the swap moved the
    // cameras, not the tiles, and elsewhere a locked item must not move.
    if (mouseMoved)
        PutTileBack();
    dragTile = nullptr;
    dropTarget = nullptr;
    mouseDown = false;
    mouseMoved = false;
    boxSelecting = false;
    unsetCursor();
    PublishDrag();
}

void OBSBasicPreview::leaveEvent(QEvent* event)
{
    OBSQTDisplay::leaveEvent(event);
    rightPressPending = false;
    if (boxSelecting)
        return;
    std::lock_guard<std::mutex> lock(itemsMutex);
    hoverItems.clear();
}

void OBSBasicPreview::hideEvent(QHideEvent* event)
{
    OBSQTDisplay::hideEvent(event);
    controlBar->hide();
}

void OBSBasicPreview::ShowControlBarOver(obs_sceneitem_t* tile)
{
    obs_source_t* source = obs_sceneitem_get_source(tile);
    if (!source || !m_host)
        return;
    controlBar->SetPPCSObj(static_cast<PPCSDeviceObj*>(obs_source_get_obj(source)), source);
    if (!controlBar->ShowFor(1))
        return;
    // The bar's bottom-right corner at the tile's (rotation and alignment
    // are not considered: grid tiles have neither).
    vec2 pos, scale;
    obs_sceneitem_get_pos(tile, &pos);
    obs_sceneitem_get_scale(tile, &scale);
    const float ratio = m_host->getDevicePixelRatio();
    const float previewScale = m_host->previewScale();
    if (ratio <= 0.0f || previewScale <= 0.0f)
        return;
    const float r = ratio / previewScale;
    const float w = float(obs_source_get_width(source)), h = float(obs_source_get_height(source));
    const float left = float(m_host->previewX()) / ratio + pos.x / r;
    const float top = float(m_host->previewY()) / ratio + pos.y / r;
    const int right = int(left + w * scale.x / r), bottom = int(top + h * scale.y / r);
    obs_scene_t* page = obs_sceneitem_get_scene(tile);
    controlBar->SetTileArea(this, QRect(mapToGlobal(QPoint(int(left), int(top))), mapToGlobal(QPoint(right, bottom))),
                            [this, page] { return m_host && m_host->currentScene() == page; });
    controlBar->move(mapToGlobal(QPoint(right - controlBar->width(), bottom - controlBar->height())));
}

vec2 OBSBasicPreview::WidgetToScene(QPointF point) const
{
    vec2 pos{};
    if (!m_host)
        return pos;
    const float ratio = m_host->getDevicePixelRatio();
    const float scale = m_host->previewScale();
    if (ratio <= 0.0f || scale <= 0.0f)
        return pos;
    pos.x = (float(point.x()) - float(m_host->previewX()) / ratio) * ratio / scale;
    pos.y = (float(point.y()) - float(m_host->previewY()) / ratio) * ratio / scale;
    return pos;
}

OBSSceneItem OBSBasicPreview::ItemAtScenePos(vec2 pos, bool selectBelow) const
{
    OBSScene scene = m_host ? m_host->currentScene() : nullptr;  // a reference of its own
    if (!scene)
        return nullptr;
    ItemSearch search{pos, selectBelow};
    // Bottom to top: the last hit is the topmost, except that a selected
    // item above an earlier hit leaves that lower one as the result.
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            auto* s = static_cast<ItemSearch*>(param);
            if (!HasVideo(obs_sceneitem_get_source(item)) || obs_sceneitem_locked(item))
                return true;
            if (!BoxContains(item, s->pos))
                return true;
            if (s->selectBelow && obs_sceneitem_selected(item)) {
                if (s->found)
                    return false;
                s->selectBelow = false;
            }
            s->found = item;
            return true;
        },
        &search);
    return search.found;
}

vec2 OBSBasicPreview::GetSceneItemSize(obs_sceneitem_t* item)
{
    vec2 size;
    vec2_zero(&size);
    obs_source_t* source = item ? obs_sceneitem_get_source(item) : nullptr;
    if (!source)
        return size;
    if (obs_sceneitem_get_bounds_type(item) != OBS_BOUNDS_NONE) {
        obs_sceneitem_get_bounds(item, &size);
        return size;
    }
    obs_sceneitem_crop crop;
    obs_sceneitem_get_crop(item, &crop);
    vec2 scale;
    obs_sceneitem_get_scale(item, &scale);
    // A crop wider than the picture leaves nothing, not a negative size.
    const int width = int(obs_source_get_width(source)) - crop.left - crop.right;
    const int height = int(obs_source_get_height(source)) - crop.top - crop.bottom;
    vec2_set(&size, float(width > 0 ? width : 0) * scale.x, float(height > 0 ? height : 0) * scale.y);
    return size;
}

OBSSceneItem OBSBasicPreview::FindCameraTile(vec2 pos, obs_sceneitem_t* exclude) const
{
    OBSScene scene = m_host ? m_host->currentScene() : nullptr;
    if (!scene)
        return nullptr;
    TileSearch search{pos, exclude};
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* param) {
            auto* s = static_cast<TileSearch*>(param);
            obs_source_t* source = obs_sceneitem_get_source(item);
            if (!HasVideo(source) || std::strcmp(obs_source_get_id(source), kCameraSourceId) != 0)
                return true;
            if (!BoxContains(item, s->pos))
                return true;
            s->found = item;
            // With an item to pass over, the first other hit ends the walk.
            return !(s->exclude && item != s->exclude);
        },
        &search);
    return search.found;
}

OBSSceneItem OBSBasicPreview::GetCameraItemAtPos(QPointF point, obs_sceneitem_t* exclude) const
{
    return FindCameraTile(WidgetToScene(point), exclude);
}

void OBSBasicPreview::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(SourceListWidget::kDeviceMimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void OBSBasicPreview::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data->hasFormat(SourceListWidget::kDeviceMimeType)) {
        event->ignore();
        return;
    }
    const QString deviceId = QString::fromUtf8(data->data(SourceListWidget::kDeviceMimeType));
    const vec2 pos = WidgetToScene(event->position().toPoint());  // whole logical pixels
    // The custom scene's free items lie above nothing that takes a device.
    const OBSSceneItem unlocked = ItemAtScenePos(pos, true);
    OBSSceneItem tile = FindCameraTile(pos);
    if (!unlocked && tile && m_host)
        m_host->dropDeviceOnItem(deviceId, std::move(tile));
    // Accepted whether or not anything was bound.
    event->acceptProposedAction();
}
