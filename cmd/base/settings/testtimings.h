#pragma once
// The waits of one run of the program. At a station they are those of
// timings.h. The tests of the real program set APISERVER_TEST_TIMINGS to
// shorten the waits their case does not look at (a station that waits 10 s for
// its core before every case makes a slow suite, and proves nothing more), as
// "name=value" pairs apart by commas: a wait's name from timings.h in
// milliseconds, a count's name as a number ("coreStartWait=300,silentPollLimit=20").
// Test-only: no station sets it, and no settings file reaches it.

#include "base/settings/timings.h"

#include <string_view>

namespace apiserver::settings {

inline constexpr std::string_view kTestTimingsVariable = "APISERVER_TEST_TIMINGS";

// The defaults with the pairs of overrides laid over them; a pair whose name
// is unknown or whose value is not a whole number of 0 or more is logged and
// left out.
Timings WithOverrides(Timings t, std::string_view overrides);

// The waits of this run: WithOverrides over the defaults and the variable, read
// once at start.
Timings RunTimings();

}  // namespace apiserver::settings
