#pragma once

#include "bench_probe.h"

namespace studymoat {

class AccountFlows;
class GuardController;

// The app's own commands for the window benchmark, beside the probe's:
//   start          → starts a study session, "ok"
//   state          → "state mode=M today=S access=A" (the controller's enum values)
//   section NAME   → shows that workspace and marks the probe, "ok" (or "no-section")
std::function<bool(const QByteArray &)> benchAppCommands(GuardController &controller, const AccountFlows &account, BenchProbe *&probe);

} // namespace studymoat
