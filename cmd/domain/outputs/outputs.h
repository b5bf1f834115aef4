#pragma once
// The station's outputs beside the ERP's SOAP post (a JSON webhook, an MQTT
// broker) and the parcel rules every stored record is measured against (the
// volumetric divisor, the window in which a barcode counts as repeated). Each
// is one settings record, stored as the single row with id 1.

#include "base/errors/errors.h"
#include "base/record/record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace apiserver::db {
class Pool;
}  // namespace apiserver::db

namespace apiserver::outputs {

inline constexpr std::uint64_t kSettingsRow = 1;

struct Outputs {
  std::uint64_t ID = kSettingsRow;
  std::string StationName;  // empty: the host name
  bool WebhookEnabled = false;
  std::string WebhookUrl;
  std::string WebhookSecret;  // the HMAC key: write-only
  bool MqttEnabled = false;
  std::string MqttHost;
  std::int64_t MqttPort = 1883;
  std::string MqttPrefix = "parcels";
  std::string MqttUser;
  std::string MqttPassword;  // write-only
  bool MqttTls = false;
  // In replies only: whether a secret is stored, since the secret never leaves.
  bool WebhookSecretSet = false;
  bool MqttPasswordSet = false;
};

struct ParcelRules {
  std::uint64_t ID = kSettingsRow;
  std::int64_t VolumetricDivisor = 5000;  // cm³ per kg
  std::int64_t RepeatWindow = 10;         // minutes; 0: repeats are not looked for
};

inline constexpr std::int64_t kMinDivisor = 1000;
inline constexpr std::int64_t kMaxDivisor = 10000;
inline constexpr std::int64_t kMaxRepeatWindow = std::int64_t{24} * 60;

// The stored record with its secrets opened under key (outputs::LoadOrMakeKey),
// or the defaults when none is stored yet. A secret that does not open (the
// key file lost) is logged and left empty, to be entered again.
errors::Result<Outputs> LoadOutputs(db::Pool& pool, std::string_view key);
// Stores o with its secrets sealed under key.
errors::Status StoreOutputs(db::Pool& pool, const Outputs& o, std::string_view key);

// The stored record, or the defaults when none is stored yet.
errors::Result<ParcelRules> LoadParcelRules(db::Pool& pool);

// What a save of received makes of stored: every field received, but an
// empty secret keeps the stored one (the page never has it to send back).
Outputs Merged(const Outputs& stored, Outputs received);

// The record as GET shows it: secrets blank, with whether each is set.
Outputs ForReply(Outputs o);

// Why the record cannot be stored; none when it can.
errors::Status Check(const Outputs& o);
errors::Status Check(const ParcelRules& r);

// The station's name as the outputs carry it: the setting, else the host name.
std::string StationName(const Outputs& o);

}  // namespace apiserver::outputs

template <>
struct apiserver::record::Traits<apiserver::outputs::Outputs> {
  using O = apiserver::outputs::Outputs;
  static constexpr std::string_view name = "Outputs";
  static constexpr std::string_view table = "outputs";
  // clang-format off
  static constexpr auto fields = std::to_array<Field<O>>({
      {.name = "ID",               .form = Json::None,                 .column = "id",               .member = &O::ID},
      {.name = "StationName",      .json = "stationname",              .column = "station_name",     .member = &O::StationName, .maxLength = 128},
      {.name = "WebhookEnabled",   .json = "webhookenabled",           .column = "webhook_enabled",  .member = &O::WebhookEnabled},
      {.name = "WebhookUrl",       .json = "webhookurl",               .column = "webhook_url",      .member = &O::WebhookUrl, .rules = "omitempty,url,http_url", .address = true},
      {.name = "WebhookSecret",    .json = "webhooksecret",            .column = "webhook_key",      .member = &O::WebhookSecret, .secret = true},
      {.name = "MqttEnabled",      .json = "mqttenabled",              .column = "mqtt_enabled",     .member = &O::MqttEnabled},
      {.name = "MqttHost",         .json = "mqtthost",                 .column = "mqtt_host",        .member = &O::MqttHost, .maxLength = 253},
      {.name = "MqttPort",         .json = "mqttport",                 .column = "mqtt_port",        .member = &O::MqttPort},
      {.name = "MqttPrefix",       .json = "mqttprefix",               .column = "mqtt_prefix",      .member = &O::MqttPrefix, .maxLength = 128},
      {.name = "MqttUser",         .json = "mqttuser",                 .column = "mqtt_user",        .member = &O::MqttUser, .maxLength = 128},
      {.name = "MqttPassword",     .json = "mqttpassword",             .column = "mqtt_password",    .member = &O::MqttPassword, .secret = true},
      {.name = "MqttTls",          .json = "mqtttls",                  .column = "mqtt_tls",         .member = &O::MqttTls},
      {.name = "WebhookSecretSet", .json = "webhooksecretset",                                       .member = &O::WebhookSecretSet},
      {.name = "MqttPasswordSet",  .json = "mqttpasswordset",                                        .member = &O::MqttPasswordSet},
  });
  // clang-format on
};

template <>
struct apiserver::record::Traits<apiserver::outputs::ParcelRules> {
  using P = apiserver::outputs::ParcelRules;
  static constexpr std::string_view name = "ParcelRules";
  static constexpr std::string_view table = "parcel_rules";
  // clang-format off
  static constexpr auto fields = std::to_array<Field<P>>({
      {.name = "ID",                .form = Json::None,          .column = "id",                 .member = &P::ID},
      {.name = "VolumetricDivisor", .json = "volumetricdivisor", .column = "volumetric_divisor", .member = &P::VolumetricDivisor},
      {.name = "RepeatWindow",      .json = "repeatwindow",      .column = "repeat_window",      .member = &P::RepeatWindow},
  });
  // clang-format on
};
