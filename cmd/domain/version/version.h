#pragma once
// The versions the station reports: the backend's from its build, the core's
// not determined.

#include "base/record/record.h"

#include <string>

namespace apiserver::version {

struct Version {
  std::string BackendVersion;
  std::string CoreVersion;
};

}  // namespace apiserver::version

template <>
struct apiserver::record::Traits<apiserver::version::Version> {
  using V = apiserver::version::Version;
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = std::to_array<Field<V>>({
      {.name = "BackendVersion", .json = "BackendVersion", .member = &V::BackendVersion},
      {.name = "CoreVersion", .json = "CoreVersion", .member = &V::CoreVersion},
  });
};
