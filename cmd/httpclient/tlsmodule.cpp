/*
 * Passes https requests to a shared library that is loaded at the first such request and stays
 * loaded. The request and its result cross over as plain pointers, so both sides must lay out
 * these records alike.
 */
#include "httpclient/target.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

namespace httpclient {

namespace {

using SendFunction = void (*)(const Request*, const Target*, const Limits*, const BodySink*, bool, Outcome*);

// The module beside the program's own file, loaded once and kept.
std::expected<SendFunction, std::string> load() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's folder: " + ec.message());
  const std::string path = (self.parent_path() / kTlsModuleName).string();
  // RTLD_NOW makes a missing symbol fail here, with a message, and not in the middle of a request.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected(std::string(::dlerror()));  // names the file and why
  auto stamp = reinterpret_cast<const char* (*)()>(::dlsym(module, "apiserver_tls_stamp"));
  auto send = reinterpret_cast<SendFunction>(::dlsym(module, "apiserver_tls_send"));
  if (stamp == nullptr || send == nullptr || std::strcmp(stamp(), kTlsModuleStamp) != 0) {
    ::dlclose(module);
    return std::unexpected(path + " belongs to another build of the program");
  }
  return send;
}

}  // namespace

Outcome SendTls(const Request& r, const Target& t, const Limits& limits, const BodySink& sink, bool followRedirect) {
  // Set once even when threads race; a failed load is remembered too, so later https requests get
  // the same error until the program restarts.
  static const auto module = load();
  if (!module) return Outcome{.reply = std::unexpected(Error{Failure::Transport, "https: " + module.error()})};
  Outcome out;
  (*module)(&r, &t, &limits, &sink, followRedirect, &out);
  return out;
}

}  // namespace httpclient
