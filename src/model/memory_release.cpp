#include "memory_release.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace studymoat {

void releaseFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

ReleaseAfterBurst::ReleaseAfterBurst(int quietMilliseconds, QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(quietMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_releases;
        releaseFreeMemory();
    });
}

void ReleaseAfterBurst::note()
{
    m_timer.start();
}

} // namespace studymoat
