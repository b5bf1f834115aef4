#pragma once
// The one way the station starts, stops and restarts systemd units.
//
// Thread-safety: calls from several threads run independent systemctl processes.

#include "base/support/process.h"

#include <string_view>

namespace apiserver::services {

// A systemd unit, by the name systemctl knows it; nothing is added to the name.
struct Service {
  std::string_view name;

  // Each runs "systemctl <action> <name>" and waits for it to end; the result
  // holds the captured output, also on failure, and the error (none on status 0).
  support::ProcessResult Start() const;
  support::ProcessResult Stop() const;
  support::ProcessResult Restart() const;
};

inline constexpr Service kCore{"core"};
inline constexpr Service kMeasureUpdate{"mesureupdate"};
inline constexpr Service kMeasureFail{"mesurefail"};

}  // namespace apiserver::services
