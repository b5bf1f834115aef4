#pragma once
// The outputs' secrets (the webhook's signing key, the MQTT password) at rest:
// the station must send them again, so it cannot keep only a hash; they are
// stored sealed (libsodium's secretbox) under a key kept in a file of its own
// beside the database, readable by its owner alone, so a copy of the database
// or an export of its tables does not give them away.
//
// Thread-safety: every function may run on any thread.

#include "base/errors/errors.h"

#include <string>
#include <string_view>

namespace apiserver::outputs {

// The key in path, made (32 random bytes, mode 0600) when the file is missing.
errors::Result<std::string> LoadOrMakeKey(const std::string& path);

// "sealed:" and the Base64 of a fresh nonce and the ciphertext; empty for empty.
std::string Seal(std::string_view key, std::string_view plain);
// The text Seal gave; an error when it was sealed under another key or changed.
errors::Result<std::string> Unseal(std::string_view key, std::string_view sealed);

}  // namespace apiserver::outputs
