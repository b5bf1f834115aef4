#pragma once
// The outputs beside the ERP: their settings as last stored, the webhook's
// and MQTT's couriers, and the state of every sink (the ERP's included) as
// /api/status, /ws/status, /metrics and MQTT's retained status tell it.
//
// Thread-safety: every member may be called from any thread; Start and Stop
// from the owner's.

#include "base/errors/errors.h"
#include "base/httpclient/client.h"
#include "base/record/record.h"
#include "base/settings/timings.h"
#include "domain/outputs/outputs.h"
#include "store/db/pool.h"
#include "tasks/delivery/courier.h"
#include "tasks/delivery/mqtt.h"
#include "tasks/delivery/sink.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace apiserver::delivery {

// One sink as the status shows it.
struct SinkState {
  bool Enabled = false;
  std::string State;  // "ok", "failing", "catchingup", or "" before the first try since the start
  std::int64_t Pending = 0;
  std::int64_t Failed = 0;
  std::int64_t Unsent = 0;
  std::string FailingSince;  // the first failed try of the current outage; "" when not failing
};

// The state word of a sink from its latest try and what it still owes.
std::string StateWord(bool tried, bool failing, std::int64_t owed);

class Sinks {
 public:
  // photoBase: the station's own address, for the photo URLs of the documents;
  // keyFile: the key the secrets are stored sealed under (made when missing).
  Sinks(db::Pool& pool, httpclient::Client& http, const settings::Timings& timings, Courier& erp, std::string photoBase,
        std::string keyFile);
  ~Sinks();
  Sinks(const Sinks&) = delete;
  Sinks& operator=(const Sinks&) = delete;

  // Reads the key and the stored settings; the defaults (every output off)
  // when none are stored.
  errors::Status Load();
  // Stores o (its secrets sealed) and takes it as the settings in force.
  errors::Status Store(const outputs::Outputs& o);
  void Start();
  // MQTT says offline before it goes.
  void Stop();

  std::shared_ptr<const outputs::Outputs> Settings() const;
  // Takes the record exactly as it was just stored, and wakes both couriers.
  void Set(const outputs::Outputs& stored);

  // "webhook" or "mqtt"; null for any other name.
  Sink* Find(std::string_view name);

  // layout: the web TimeFormat.
  SinkState Erp(std::string_view layout);
  SinkState Of(Sink& sink, std::string_view layout);
  Sink& Webhook() { return webhook_; }
  Sink& Mqtt() { return mqtt_; }

 private:
  errors::Status sendWebhook(const measurement::Measurement& m, std::stop_token stop);
  errors::Status sendMqtt(const measurement::Measurement& m);
  // The retained status's fields beyond online and station.
  std::string mqttStatus();

  db::Pool& pool_;
  httpclient::Client& http_;
  Courier& erp_;
  const std::string photoBase_;
  const std::string keyFile_;
  std::string key_;  // set once by Load
  mutable std::mutex mu_;
  std::shared_ptr<const outputs::Outputs> settings_;
  MqttLink link_;  // MQTT's thread's own
  Sink webhook_;
  Sink mqtt_;
};

}  // namespace apiserver::delivery

template <>
struct apiserver::record::Traits<apiserver::delivery::SinkState> {
  using S = apiserver::delivery::SinkState;
  static constexpr std::string_view name = "SinkState";
  // clang-format off
  static constexpr auto fields = std::to_array<Field<S>>({
      {.name = "Enabled",      .json = "enabled",      .member = &S::Enabled},
      {.name = "State",        .json = "state",        .member = &S::State},
      {.name = "Pending",      .json = "pending",      .member = &S::Pending},
      {.name = "Failed",       .json = "failed",       .member = &S::Failed},
      {.name = "Unsent",       .json = "unsent",       .member = &S::Unsent},
      {.name = "FailingSince", .json = "failingsince", .member = &S::FailingSince},
  });
  // clang-format on
};
