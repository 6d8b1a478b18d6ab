/*
 * Finds the mapped driver libraries in the process's own memory map and pins them through dlopen.
 */
#include "Libraries.h"

#include <dlfcn.h>

#include <QByteArray>
#include <QFile>
#include <QSet>

namespace platform {

void PinGraphicsLibraries()
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return;
    QSet<QByteArray> seen;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash);
        // A library is mapped in several segments, one line each, so its path repeats.
        if (seen.contains(path))
            continue;
        seen.insert(path);
        // RTLD_NOLOAD loads nothing new; the call only adds RTLD_NODELETE.
        if (path.contains("/dri/") || path.contains("mesa") || path.contains("libgallium") ||
            path.contains("libobs-opengl") || path.contains("libLLVM"))
            dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace platform
