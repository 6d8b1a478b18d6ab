// Camera tiles for tests of one camera object: a few camera sources of
// image-source that the object's live view takes and gives back as it does
// the grid's (the first free one, by its initial name). Nobody draws them
// unless they are put on libobs's output channels. Header only: the tests
// that use it link the camera library.
#pragma once

#include "device/live/CameraSlotHost.h"
#include "platform/obs-additions/obs-additions.h"

#include <obs.hpp>

#include <QByteArray>
#include <QString>

#include <array>
#include <mutex>

namespace testsupport {

class SpareTiles : public CameraSlotHost {
public:
    static constexpr int kTiles = 2;

    // onOutputs: the tiles go on output channels 0 and 1 (libobs renders them).
    explicit SpareTiles(bool onOutputs = false) : m_onOutputs(onOutputs)
    {
        for (int n = 0; n < kTiles; ++n) {
            OBSDataAutoRelease settings = obs_data_create();
            obs_data_set_string(settings, "initName", Name(n).constData());
            obs_data_set_int(settings, "position_id", n);
            m_tiles[size_t(n)] = obs_source_create("ppcs_source", Name(n).constData(), settings, nullptr);
            if (m_onOutputs)
                obs_set_output_source(uint32_t(n), m_tiles[size_t(n)]);
        }
        Register(this);
    }
    ~SpareTiles() override
    {
        Unregister(this);
        for (int n = 0; n < kTiles; ++n) {
            if (m_onOutputs)
                obs_set_output_source(uint32_t(n), nullptr);
            obs_source_release(m_tiles[size_t(n)]);
        }
    }
    SpareTiles(const SpareTiles&) = delete;
    SpareTiles& operator=(const SpareTiles&) = delete;

    obs_source_t* takeFreeSlot(const QString& name, int* position, const QString&) override
    {
        std::lock_guard g(m_mu);
        for (int n = 0; n < kTiles; ++n) {
            if (obs_source_get_name(m_tiles[size_t(n)]) != Name(n))
                continue;
            obs_source_set_name(m_tiles[size_t(n)], name.toUtf8().constData());
            *position = n;
            return m_tiles[size_t(n)];
        }
        return nullptr;
    }
    void releaseSlot(obs_source_t* source, const QString&) override
    {
        std::lock_guard g(m_mu);
        for (int n = 0; n < kTiles; ++n)
            if (m_tiles[size_t(n)] == source) {
                obs_source_set_name(source, Name(n).constData());
                obs_source_user_func(source, nullptr, 0, nullptr, nullptr);
            }
    }
    void placeSourceInLayouts(obs_source_t*) override {}
    void refreshNameOverlays(obs_source_t*, bool) override {}

private:
    static QByteArray Name(int n) { return "tile_" + QByteArray::number(n); }
    const bool m_onOutputs;
    std::mutex m_mu;
    std::array<obs_source_t*, kTiles> m_tiles{};
};

}  // namespace testsupport
