#pragma once
// A shared library the station needs for some of its work only (TLS, the zip
// export, MQTT), loaded at its first use instead of at start. Every library
// loaded at start costs the process its relocated tables, used or not:
// libcrypto alone is 400 KiB of private memory, and the zip library brings
// eight more with it.
//
// A file per library defines, under the library's own names, the functions
// the station calls, each forwarding to the loaded library
// (APISERVER_FORWARD). The library's header declares them, so a forwarder that
// differs from the library's signature fails to compile, and a function the
// station starts to call without one fails to link. The feature that needs the
// library calls Load first and reports its error; a forwarder called without a
// loaded library ends the process, as a missing library at start would.
//
// The handles are the process's, like the dynamic linker's own tables: one
// object per library, defined beside its forwarders, never unloaded.
//
// Thread-safety: all of it.

#include "base/errors/errors.h"

#include <mutex>
#include <string>

namespace apiserver::support {

class LazyLibrary {
 public:
  // soname: the file name with its ABI version ("libssl.so.3"); initialise:
  // a function of the library without arguments to call once it is loaded
  // (its own set-up), or null.
  explicit LazyLibrary(const char* soname, const char* initialise = nullptr)
      : soname_(soname), initialise_(initialise) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Loads the library once; later calls give the first one's outcome.
  errors::Status Load();
  // The named function of the loaded library.
  void* Symbol(const char* name);

 private:
  const char* soname_;
  const char* initialise_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace apiserver::support

// Defines `name` as a forwarder to the function of that name in `library`.
// params: the parameter list with names; args: the names, in parentheses.
// Hidden: the forwarder is the program's own and never stands in for a
// library's calls to itself (a test that links OpenSSL for its own server).
// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
#define APISERVER_FORWARD(library, ret, name, params, args)                                \
  extern "C" __attribute__((visibility("hidden"))) ret name params {                       \
    static const auto real = reinterpret_cast<decltype(&::name)>((library).Symbol(#name)); \
    return real args;                                                                      \
  }
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
