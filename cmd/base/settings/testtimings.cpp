/*
 * Lays overrides from one environment variable over the default waits and counts. RunTimings reads
 * the variable, WithOverrides cuts it at the commas, and apply looks each name up in kKnobs and
 * writes through the member pointer found there. A pair that does not parse is logged and skipped,
 * and the others still count.
 */
#include "base/settings/testtimings.h"

#include "base/logging/log.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace apiserver::settings {

namespace {

using Knob = std::variant<std::chrono::milliseconds Timings::*, int Timings::*>;

// Only names listed here can be overridden. The size is written out: a row beyond it does not
// compile, while a size too large leaves a slot with an empty name and a null member.
constexpr std::array<std::pair<std::string_view, Knob>, 19> kKnobs{{
    {"responseAttempts", &Timings::responseAttempts},
    {"responsePause", &Timings::responsePause},
    {"watchdogAttempts", &Timings::watchdogAttempts},
    {"watchdogPause", &Timings::watchdogPause},
    {"coreStartWait", &Timings::coreStartWait},
    {"pollPause", &Timings::pollPause},
    {"silentPollLimit", &Timings::silentPollLimit},
    {"messagePause", &Timings::messagePause},
    {"saveWait", &Timings::saveWait},
    {"saveRetryPause", &Timings::saveRetryPause},
    {"deliveryWait", &Timings::deliveryWait},
    {"redeliveryFirst", &Timings::redeliveryFirst},
    {"redeliveryMax", &Timings::redeliveryMax},
    {"deliveryStorePause", &Timings::deliveryStorePause},
    {"photoAttempts", &Timings::photoAttempts},
    {"photoPause", &Timings::photoPause},
    {"halfWrittenWait", &Timings::halfWrittenWait},
    {"coreStopTime", &Timings::coreStopTime},
    {"handOverWait", &Timings::handOverWait},
}};

bool apply(Timings& t, std::string_view pair) {
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = pair.substr(0, eq);
  std::string_view text = pair.substr(eq + 1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "300ms" stops early, while an empty text, "+5" or a value
  // too large for int fails in from_chars. Negative values are refused because these are waits and
  // counts.
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return false;
  for (const auto& [knob, member] : kKnobs) {
    if (knob != name) continue;
    std::visit(
        [&](auto m) {
          using V = std::remove_cvref_t<decltype(t.*m)>;
          // The same number becomes milliseconds or a plain count, as the member's type demands:
          // 300 turns into 300 ms for coreStartWait.
          t.*m = V(value);
        },
        member);
    return true;
  }
  return false;
}

}  // namespace

Timings WithOverrides(Timings t, std::string_view overrides) {
  while (!overrides.empty()) {
    auto comma = overrides.find(',');
    std::string_view pair = overrides.substr(0, comma);
    // The rest is cut off before the pair is looked at, so the loop also advances past empty and
    // refused pairs. With "a=1,b=2" the pair is "a=1" and "b=2" remains. When a name comes twice,
    // the later pair wins.
    overrides = comma == std::string_view::npos ? std::string_view{} : overrides.substr(comma + 1);
    if (pair.empty()) continue;
    if (!apply(t, pair)) logging::Warning("Timings: override left out:", std::string(pair));
  }
  return t;
}

Timings RunTimings() {
  const char* overrides = std::getenv(std::string(kTestTimingsVariable).c_str());
  // Unset means the plain defaults and no log line; a variable that is set, even to nothing, is
  // logged.
  if (overrides == nullptr) return Timings{};
  logging::Println("Timings: shortened for a test:", overrides);
  return WithOverrides(Timings{}, overrides);
}

}  // namespace apiserver::settings
