// A system without X11 has no startup notification to answer.
#include "launch_activation.h"

namespace studymoat {

bool activateOnX11(QWindow &, const QByteArray &)
{
    return false;
}

} // namespace studymoat
