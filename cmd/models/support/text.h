#pragma once
// Small text helpers shared by the codecs and the system calls.

#include <string>
#include <string_view>

namespace support {

// Equal without regard to ASCII letter case, as names in settings and JSON match.
bool EqualFold(std::string_view a, std::string_view b);

// The system's text for an errno value, in lower case as the station shows it
// ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace support
