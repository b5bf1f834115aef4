#include "base/support/lazylibrary.h"

#include "base/logging/log.h"

#include <dlfcn.h>

namespace apiserver::support {

errors::Status LazyLibrary::Load() {
  std::call_once(once_, [this] {
    // RTLD_NOW: a library that lacks what it needs fails here, where the
    // feature can report it, not at some later call.
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      error_ = std::string("cannot load ") + soname_ + ": " + dlerror();  // NOLINT(concurrency-mt-unsafe): once
      return;
    }
    if (initialise_ == nullptr) return;
    // Straight from the library: its forwarder would wait for this very load.
    if (auto* set = reinterpret_cast<int (*)()>(dlsym(handle_, initialise_)); set != nullptr) {
      (void)set();
    } else {
      error_ = std::string("cannot find ") + initialise_ + " in " + soname_;
      handle_ = nullptr;
    }
  });
  if (handle_ == nullptr) return errors::Fail(error_);
  return {};
}

void* LazyLibrary::Symbol(const char* name) {
  if (auto loaded = Load(); !loaded) logging::Fatal(loaded.error().text);
  void* found = dlsym(handle_, name);
  if (found == nullptr) logging::Fatal(std::string("cannot find ") + name + " in " + soname_);
  return found;
}

}  // namespace apiserver::support
