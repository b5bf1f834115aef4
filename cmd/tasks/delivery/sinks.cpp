/*
 * Ties the webhook and MQTT sinks to their settings and reports how each output, the ERP included,
 * is doing. Load comes before Start, since it reads the key that the stored settings need. The
 * settings are an immutable snapshot behind mu_: Set swaps in a new one and wakes both sinks,
 * while a send under way keeps the one it took. The MQTT link is used on its sink's thread, and by
 * Stop once that thread has ended.
 */
#include "tasks/delivery/sinks.h"

#include "base/logging/log.h"
#include "base/settings/timeformat.h"
#include "domain/measurement/query.h"
#include "domain/measurement/undelivered.h"
#include "domain/outputs/document.h"
#include "domain/outputs/outbox.h"
#include "domain/outputs/seal.h"
#include "tasks/delivery/webhook.h"

#include <utility>

namespace apiserver::delivery {

// Failing outranks the count: a failed latest try with 3 owed is "failing", a good one with 3 owed
// "catchingup", with 0 "ok". Before the first try the word is empty, whatever is owed.
std::string StateWord(bool tried, bool failing, std::int64_t owed) {
  if (!tried) return "";
  if (failing) return "failing";
  return owed > 0 ? "catchingup" : "ok";
}

Sinks::Sinks(db::Pool& pool, httpclient::Client& http, const settings::Timings& timings, Courier& erp,
             std::string photoBase, std::string keyFile)
    : pool_(pool),
      http_(http),
      erp_(erp),
      photoBase_(std::move(photoBase)),
      keyFile_(std::move(keyFile)),
      settings_(std::make_shared<const outputs::Outputs>()),
      link_([this] { return mqttStatus(); }),
      webhook_(
          pool, std::string(outputs::kWebhook), timings, [this] { return Settings()->WebhookEnabled; },
          [this](const measurement::Measurement& m, std::stop_token stop) { return sendWebhook(m, std::move(stop)); }),
      mqtt_(
          pool, std::string(outputs::kMqtt), timings, [this] { return Settings()->MqttEnabled; },
          [this](const measurement::Measurement& m, std::stop_token) { return sendMqtt(m); },
          [this] {
            // One snapshot serves both the test and the copy, so a change in between cannot mix
            // two settings.
            auto s = Settings();
            link_.Tend(s->MqttEnabled ? std::optional(*s) : std::nullopt);
          }) {}

Sinks::~Sinks() { Stop(); }

errors::Status Sinks::Load() {
  auto key = outputs::LoadOrMakeKey(keyFile_);
  if (!key) return std::unexpected(key.error());
  key_ = std::move(*key);
  auto stored = outputs::LoadOutputs(pool_, key_);
  if (!stored) return std::unexpected(stored.error());
  std::lock_guard lock(mu_);
  settings_ = std::make_shared<const outputs::Outputs>(std::move(*stored));
  return {};
}

void Sinks::Start() {
  webhook_.Start();
  mqtt_.Start();
}

// Each call waits for its thread to end. The MQTT send takes no stop token, so a try in hand runs
// until its answer or time limit. A second call, as from the destructor, finds nothing left to do.
void Sinks::Stop() {
  webhook_.Stop();
  mqtt_.Stop();
  link_.Close();  // the threads are done with it
}

errors::Status Sinks::Store(const outputs::Outputs& o) {
  // Stored first: if the database refuses, the sinks go on with the settings they had.
  if (auto stored = outputs::StoreOutputs(pool_, o, key_); !stored) return stored;
  Set(o);
  return {};
}

std::shared_ptr<const outputs::Outputs> Sinks::Settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void Sinks::Set(const outputs::Outputs& stored) {
  {
    std::lock_guard lock(mu_);
    settings_ = std::make_shared<const outputs::Outputs>(stored);
  }
  // Woken after the lock is released, as both threads take mu_ to read the settings. Without this
  // an output that was off would sleep on, since its wait has no time limit.
  webhook_.Wake();
  mqtt_.Wake();
}

Sink* Sinks::Find(std::string_view name) {
  if (name == outputs::kWebhook) return &webhook_;
  if (name == outputs::kMqtt) return &mqtt_;
  return nullptr;
}

errors::Status Sinks::sendWebhook(const measurement::Measurement& m, std::stop_token stop) {
  auto s = Settings();
  return PostWebhook(http_, *s, m.ID, outputs::ParcelJson(m, outputs::StationName(*s), photoBase_), std::move(stop));
}

errors::Status Sinks::sendMqtt(const measurement::Measurement& m) {
  auto s = Settings();
  return link_.Publish(*s, "measurement", outputs::ParcelJson(m, outputs::StationName(*s), photoBase_));
}

std::string Sinks::mqttStatus() {
  // Read on MQTT's thread at every wake: the latest outcome is in memory, the
  // count is one indexed query.
  auto erp = erp_.Latest();
  auto owed = measurement::CountUndelivered(pool_);
  std::string word = StateWord(!erp.column.empty(), erp.column == "ERR", owed ? *owed : 0);
  auto newest = outputs::NewestRecord(pool_);
  // A fragment without braces or leading comma, which the link's statusJson puts after the
  // station's name, e.g. "erpstate":"ok","lastparcel":17. The word comes from StateWord's fixed
  // set and needs no escaping.
  return R"("erpstate":")" + word + R"(","lastparcel":)" + std::to_string(newest ? *newest : 0);
}

SinkState Sinks::Erp(std::string_view layout) {
  auto latest = erp_.Latest();
  auto owed = outputs::CountErpOwed(pool_);
  SinkState s{.Enabled = true};
  if (owed) {
    s.Failed = owed->failed;
    s.Unsent = owed->unsent;
  }
  s.Pending = measurement::NotDelivered(pool_);
  s.State = StateWord(!latest.column.empty(), latest.column == "ERR", s.Failed + s.Unsent);
  // The epoch stands for no known start of the outage and would otherwise be shown as a date in
  // 1970.
  if (s.State == "failing" && latest.failingSince != std::chrono::system_clock::time_point{})
    s.FailingSince = settings::FormatTime(layout, latest.failingSince);
  return s;
}

SinkState Sinks::Of(Sink& sink, std::string_view layout) {
  auto latest = sink.Latest();
  SinkState s{.Enabled = sink.IsEnabled()};
  if (auto owed = outputs::CountOwed(pool_, sink.Name())) {
    s.Failed = owed->failed;
    s.Unsent = owed->unsent;
  }
  s.Pending = s.Failed + s.Unsent;
  s.State = StateWord(latest.tried, latest.failing, s.Pending);
  // No test for the epoch here: the sink sets failing and failingSince under one lock.
  if (latest.failing) s.FailingSince = settings::FormatTime(layout, latest.failingSince);
  return s;
}

}  // namespace apiserver::delivery
