/*
 * Loads, merges, checks and stores the station's settings records. LoadOutputs opens the secrets
 * and StoreOutputs seals them, so in between an Outputs holds them as plain text. Merged belongs
 * before StoreOutputs, which would otherwise store an empty secret in place of the one already
 * set.
 */
#include "domain/outputs/outputs.h"

#include "base/logging/log.h"
#include "domain/outputs/seal.h"
#include "store/db/store.h"

#include <unistd.h>

#include <array>
#include <utility>

namespace apiserver::outputs {

namespace {

// Not stored yet is no failure here, so it is not reported as one.
template <class R>
errors::Result<R> loadOrDefault(db::Pool& pool) {
  // Keeps its member initialisers when the query finds no row, which is how the defaults come out.
  R found;
  std::uint64_t id = kSettingsRow;
  std::array binds{db::Slot{.name = "id", .kind = record::Kind::Uint64, .target = &id}};
  auto read = db::ForEachWhere<R>(pool, "`id` = ?", "", binds, [&](const R& r) { found = r; });
  if (!read) return std::unexpected(read.error());
  return found;
}

errors::Status refuse(std::string text) { return errors::Fail(std::move(text), errors::Kind::Invalid); }

}  // namespace

errors::Result<Outputs> LoadOutputs(db::Pool& pool, std::string_view key) {
  auto o = loadOrDefault<Outputs>(pool);
  if (!o) return o;
  // Each secret is opened by itself, so one that fails is blanked while the other one and the
  // plain settings still load.
  for (std::string* secret : {&o->WebhookSecret, &o->MqttPassword}) {
    auto opened = Unseal(key, *secret);
    if (!opened) logging::Error("Outputs:", opened.error().text, "; enter it again");
    *secret = opened ? std::move(*opened) : std::string();
  }
  return o;
}

errors::Status StoreOutputs(db::Pool& pool, const Outputs& o, std::string_view key) {
  // Sealing works on a copy, so the caller's record keeps its plain secrets.
  Outputs sealed = o;
  sealed.ID = kSettingsRow;
  sealed.WebhookSecret = Seal(key, o.WebhookSecret);
  sealed.MqttPassword = Seal(key, o.MqttPassword);
  return db::Save(pool, sealed);
}

errors::Result<ParcelRules> LoadParcelRules(db::Pool& pool) { return loadOrDefault<ParcelRules>(pool); }

Outputs Merged(const Outputs& stored, Outputs received) {
  received.ID = kSettingsRow;
  // stored must hold opened secrets, as LoadOutputs gives them: sealed text put in here would be
  // sealed a second time by StoreOutputs.
  if (received.WebhookSecret.empty()) received.WebhookSecret = stored.WebhookSecret;
  if (received.MqttPassword.empty()) received.MqttPassword = stored.MqttPassword;
  received.WebhookSecretSet = false;
  received.MqttPasswordSet = false;
  return received;
}

Outputs ForReply(Outputs o) {
  // The flags are taken before the secrets are cleared; the other way round both would be false.
  o.WebhookSecretSet = !o.WebhookSecret.empty();
  o.MqttPasswordSet = !o.MqttPassword.empty();
  o.WebhookSecret.clear();
  o.MqttPassword.clear();
  return o;
}

errors::Status Check(const Outputs& o) {
  if (o.WebhookEnabled && o.WebhookUrl.empty()) return refuse("the webhook needs an address");
  if (o.MqttEnabled && o.MqttHost.empty()) return refuse("MQTT needs a broker host");
  // Checked even while MQTT is off, unlike the host.
  if (o.MqttPort < 1 || o.MqttPort > 65535) return refuse("the MQTT port must be 1 to 65535");
  // A topic level of its own: MQTT's wildcards and separators would change
  // which topics the station publishes to.
  for (char c : o.MqttPrefix + StationName(o))
    if (c == '+' || c == '#' || c == '\0') return refuse("the MQTT prefix and station name must not hold + or #");
  return {};
}

errors::Status Check(const ParcelRules& r) {
  if (r.VolumetricDivisor < kMinDivisor || r.VolumetricDivisor > kMaxDivisor)
    return refuse("the volumetric divisor must be 1000 to 10000");
  if (r.RepeatWindow < 0 || r.RepeatWindow > kMaxRepeatWindow)
    return refuse("the repeat window must be 0 to 1440 minutes");
  return {};
}

std::string StationName(const Outputs& o) {
  if (!o.StationName.empty()) return o.StationName;
  // Zero-filled and offered one byte short, so the text ends even when a long host name is cut.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "station";
  return name.data();
}

}  // namespace apiserver::outputs
