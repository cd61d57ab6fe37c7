#pragma once

#include "system_services.h"

namespace studymoat {

// Fills in the running-applications service and the idle source of the operating system this was
// built for. Each operating system's folder defines it; portable_services.cpp stands in elsewhere.
void addNativeServices(SystemServices &services);

// How this operating system's browsers are read: defined once per operating system as well.
std::unique_ptr<BrowserInspector> nativeBrowserInspector();

} // namespace studymoat
