#pragma once
// Routines shared by start-up, the network and the ERP subjects.

#include "base/errors/errors.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace apiserver::support {

// One element of a command; a password is passed as it is but logged masked.
struct Arg {
  std::string text;
  bool password = false;
  Arg(std::string t) : text(std::move(t)) {}
  Arg(const char* t) : text(t) {}
  Arg(std::string_view t) : text(t) {}
  Arg(std::string t, bool isPassword) : text(std::move(t)), password(isPassword) {}
};
inline Arg Password(std::string text) { return Arg(std::move(text), true); }

struct CommandResult {
  std::vector<std::string> lines;  // output split at every "\n"; empty output gives one empty line
  bool ok = false;
  std::optional<errors::Error> error;
};

// Logs the command line (passwords as "********"), runs it and splits its output.
CommandResult ExecuteCommand(const std::vector<Arg>& command);
// A fixed command line, split at each blank.
CommandResult ExecuteCommand(std::string_view commandLine);

void GetDefaultIfEmpty(std::string& value, std::string_view defaultValue);

// Sleeps for d, or less when stop is requested meanwhile: a long-lived task
// ends at once when asked. False when stop was requested.
bool SleepFor(const std::stop_token& stop, std::chrono::milliseconds d);

// What stands for a password wherever it would otherwise be shown: a reply
// never carries a stored password, only whether there is one.
inline constexpr std::string_view kMaskedPassword = "********";

// The mask when a password is stored, an empty text when none is.
inline std::string MaskedPassword(std::string_view stored) {
  return stored.empty() ? std::string() : std::string(kMaskedPassword);
}

// A client that reads the settings, changes one field and writes them back
// sends the mask: that keeps the stored password.
inline void KeepStoredPassword(std::string& incoming, std::string_view stored) {
  if (incoming == kMaskedPassword) incoming = stored;
}

// address as it may be shown: a password written inside it
// (scheme://user:password@host) masked as user:********@, and a user part
// without one, often a token, masked whole. Anything else unchanged.
std::string MaskedAddress(std::string_view address);

// Likewise for an address: the masked form of the stored one keeps it.
inline void KeepStoredAddress(std::string& incoming, std::string_view stored) {
  if (incoming != stored && incoming == MaskedAddress(stored)) incoming = stored;
}

}  // namespace apiserver::support
