#pragma once
// The versions the station reports: the backend's from its build, the core's
// not determined.

#include "models/record/record.h"

#include <string>

namespace version {

struct Version {
  std::string BackendVersion;
  std::string CoreVersion;
};

}  // namespace version

template <>
struct record::Traits<version::Version> {
  using V = version::Version;
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = std::to_array<Field<V>>({
      {.name = "BackendVersion", .json = "BackendVersion", .member = &V::BackendVersion},
      {.name = "CoreVersion", .json = "CoreVersion", .member = &V::CoreVersion},
  });
};
