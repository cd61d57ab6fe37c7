#include "system_interfaces.h"

#include <QCoreApplication>

namespace studymoat {

qint32 NoRunningApplications::ownProcessIdentifier() const
{
    return static_cast<qint32>(QCoreApplication::applicationPid());
}

} // namespace studymoat
