// What record play needs of the playback page's pool of camera sources: take
// a free one under a name, give it back showing a still picture, lay it out
// again after a size change. The playback page implements it and registers
// itself; players and camera objects reach it through Current() only, so this
// library needs no link to the page's.
#pragma once

#include <obs.h>

#include <QString>

#include <atomic>

class RecordPlaySourceHost {
public:
    virtual ~RecordPlaySourceHost() = default;

    // All three are safe on any thread.
    // A free pooled source named name, or null when none is free.
    virtual obs_source_t* takeRecordPlaySource(const QString& name) = 0;
    // Back to the pool, showing the still named by frameKey ("" = the empty picture).
    virtual void releaseRecordPlaySource(obs_source_t* source, const QString& frameKey) = 0;
    // The source's picture size changed.
    virtual void placeRecordPlaySource(obs_source_t* source) = 0;

    static RecordPlaySourceHost* Current() { return s_current.load(std::memory_order_acquire); }
    static void Register(RecordPlaySourceHost* host) { s_current.store(host, std::memory_order_release); }
    static void Unregister(RecordPlaySourceHost* host)
    {
        RecordPlaySourceHost* expected = host;
        s_current.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    static inline std::atomic<RecordPlaySourceHost*> s_current{nullptr};
};
