#pragma once

namespace studymoat {

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal) quit the event loop the
// ordinary way, so everything that is saved on quit is saved. Call once, after the application
// object exists.
void quitOnTerminationSignals();

} // namespace studymoat
