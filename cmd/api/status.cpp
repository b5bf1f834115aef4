#include "api/status.h"

#include "api/routes.h"

#include "base/record/json.h"
#include "base/record/record.h"
#include "base/settings/timeformat.h"
#include "domain/measurement/query.h"
#include "domain/outputs/outputs.h"
#include "tasks/hub/broadcast.h"
#include "tasks/hub/message.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace apiserver::api {

// The station's health at a glance: when the core was last heard, the ERP's
// latest verdict, the deliveries still open, the room left for photos, the
// database's size, how long the server has run and its version.
struct StationStatus {
  std::string Version;
  std::int64_t Uptime = 0;         // seconds since the server started
  std::string State;               // state word of the latest live message; empty before the first
  std::string CoreHeard;           // time of the latest message from a reading; empty when none yet
  std::int64_t CoreHeardAgo = -1;  // seconds since then; -1 when never
  std::string Erp;                 // "OK" or "ERR" of the latest delivery; empty when none yet
  std::string ErpTime;
  std::int64_t Pending = 0;        // stored measurements the ERP has not accepted
  std::int64_t DiskFree = -1;      // bytes free in the photo folder's file system; -1 when unknown
  std::int64_t DatabaseSize = -1;  // bytes of the database file and its journal; -1 when unknown
  std::string Station;             // the outputs' station name, else the host name
  std::int64_t Failed = 0;         // ERP records posted at least once and not accepted
  std::int64_t Unsent = 0;         // ERP records never posted yet
  std::string ErpState;            // "ok", "failing", "catchingup", or "" before the first post since the start
  std::string FailingSince;        // the first failed post of the current outage; "" when not failing
  std::string Sinks;               // JSON: each sink's state, keyed by its name
};

}  // namespace apiserver::api

template <>
struct apiserver::record::Traits<apiserver::api::StationStatus> {
  using S = apiserver::api::StationStatus;
  static constexpr std::string_view name = "StationStatus";
  static constexpr auto fields = std::to_array<Field<S>>({
      {.name = "Version", .json = "version", .form = Json::Always, .member = &S::Version},
      {.name = "Uptime", .json = "uptime", .form = Json::Always, .member = &S::Uptime},
      {.name = "State", .json = "state", .form = Json::Always, .member = &S::State},
      {.name = "CoreHeard", .json = "coreheard", .form = Json::Always, .member = &S::CoreHeard},
      {.name = "CoreHeardAgo", .json = "coreheardago", .form = Json::Always, .member = &S::CoreHeardAgo},
      {.name = "Erp", .json = "erp", .form = Json::Always, .member = &S::Erp},
      {.name = "ErpTime", .json = "erptime", .form = Json::Always, .member = &S::ErpTime},
      {.name = "Pending", .json = "pending", .form = Json::Always, .member = &S::Pending},
      {.name = "DiskFree", .json = "diskfree", .form = Json::Always, .member = &S::DiskFree},
      {.name = "DatabaseSize", .json = "dbsize", .form = Json::Always, .member = &S::DatabaseSize},
      {.name = "Station", .json = "station", .form = Json::Always, .member = &S::Station},
      {.name = "Failed", .json = "failed", .form = Json::Always, .member = &S::Failed},
      {.name = "Unsent", .json = "unsent", .form = Json::Always, .member = &S::Unsent},
      {.name = "ErpState", .json = "erpstate", .form = Json::Always, .member = &S::ErpState},
      {.name = "FailingSince", .json = "failingsince", .form = Json::Always, .member = &S::FailingSince},
      {.name = "Sinks", .json = "sinks", .form = Json::Raw, .member = &S::Sinks},
  });
};

namespace apiserver::api {

namespace {

// Taken when the program loads, before the server starts.
const auto kStarted = std::chrono::steady_clock::now();

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t seconds(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Each sink's state as the document carries it, and the part of the
// document that the delivery state makes.
struct Delivery {
  delivery::SinkState erp, webhook, mqtt;
  std::string Json() const {
    return "{\"erp\":" + record::ToJson(erp) + ",\"webhook\":" + record::ToJson(webhook) +
           ",\"mqtt\":" + record::ToJson(mqtt) + "}";
  }
  std::string Words() const { return erp.State + "," + webhook.State + "," + mqtt.State; }
};

Delivery deliveryOf(parts::Parts& station) {
  const auto& layout = station.config.Webserver.TimeFormat;
  delivery::Sinks& sinks = station.sinks;
  return {
      .erp = sinks.Erp(layout), .webhook = sinks.Of(sinks.Webhook(), layout), .mqtt = sinks.Of(sinks.Mqtt(), layout)};
}

// Times in web's TimeFormat, the free room of web's StaticPhotoPath, the size
// of databaseFile.
std::string statusDocument(parts::Parts& station, const Delivery& d) {
  const settings::WebserverGroup& web = station.config.Webserver;
  const std::string& databaseFile = station.config.Database.DbFile;
  const auto& layout = web.TimeFormat;
  StationStatus s{.Version = station.version, .Uptime = seconds(std::chrono::steady_clock::now() - kStarted)};
  hub::LastTold last;
  {
    std::lock_guard lock(station.hub.mu);
    last = station.hub.last;
  }
  auto now = std::chrono::system_clock::now();
  if (last.message) {
    hub::Message m;
    if (record::FromJson(*last.message, m)) s.State = m.State;
  }
  if (last.coreHeardAt != std::chrono::system_clock::time_point{}) {
    s.CoreHeard = settings::FormatTime(layout, last.coreHeardAt);
    s.CoreHeardAgo = seconds(now - last.coreHeardAt);
  }
  // Every post goes through the courier, the background's and a resend's too,
  // so its latest outcome is the ERP's latest word.
  if (auto erp = station.courier.Latest(); !erp.column.empty()) {
    s.Erp = erp.column;
    s.ErpTime = settings::FormatTime(layout, erp.at);
  }
  s.Pending = d.erp.Pending;
  if (struct statvfs fs{}; ::statvfs(web.StaticPhotoPath.c_str(), &fs) == 0)
    s.DiskFree = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  s.DatabaseSize = fileSize(databaseFile);
  if (auto wal = fileSize(databaseFile + "-wal"); s.DatabaseSize >= 0 && wal > 0) s.DatabaseSize += wal;
  s.Station = outputs::StationName(*station.sinks.Settings());
  s.Failed = d.erp.Failed;
  s.Unsent = d.erp.Unsent;
  s.ErpState = d.erp.State;
  s.FailingSince = d.erp.FailingSince;
  s.Sinks = d.Json();
  return record::ToJson(s);
}

// How often the watcher looks, and how often at most it counts what is owed
// and tells a change of counts alone (a draining backlog changes them with
// every record).
constexpr std::chrono::milliseconds kStatusLook{250};
constexpr std::chrono::milliseconds kCountsEvery{1000};

// What the couriers hold in memory of each sink's latest try: a failure or a
// recovery changes it at once, for no query. The counts behind the document
// scan the history, so they are made again only when this changed or a
// second has passed.
std::string outcomesOf(parts::Parts& station) {
  auto erp = station.courier.Latest();
  std::string out = erp.column + "@" + std::to_string(erp.failingSince.time_since_epoch().count());
  for (delivery::Sink* sink : {&station.sinks.Webhook(), &station.sinks.Mqtt()}) {
    auto r = sink->Latest();
    out += "," + std::to_string(int{sink->IsEnabled()}) + std::to_string(int{r.tried}) +
           std::to_string(int{r.failing}) + "@" + std::to_string(r.failingSince.time_since_epoch().count());
  }
  return out;
}

}  // namespace

std::string StatusDocument(parts::Parts& station) { return statusDocument(station, deliveryOf(station)); }

void WatchStatus(std::stop_token stop, parts::Parts& station) {
  std::string told;       // the delivery part last broadcast
  std::string toldWords;  // and its state words
  auto toldAt = std::chrono::steady_clock::time_point{};
  std::string counted;  // the couriers' outcomes at the last count
  auto countedAt = std::chrono::steady_clock::time_point{};
  std::mutex mu;
  std::condition_variable_any never;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu);
      never.wait_for(lock, stop, kStatusLook, [] { return false; });
    }
    if (stop.stop_requested()) return;
    {
      // Nobody follows: nothing to count. One who joins gets the document then.
      std::lock_guard lock(station.statusHub.mu);
      if (station.statusHub.clients.empty()) {
        told.clear();
        counted.clear();
        continue;
      }
    }
    auto now = std::chrono::steady_clock::now();
    std::string outcomes = outcomesOf(station);
    if (outcomes == counted && now - countedAt < kCountsEvery) continue;
    Delivery d = deliveryOf(station);
    counted = std::move(outcomes);
    countedAt = now;
    std::string part = d.Json();
    if (part == told) continue;
    // A state word that changed (the first failure, a recovery) goes at once.
    if (d.Words() == toldWords && now - toldAt < kCountsEvery) continue;
    std::string doc = statusDocument(station, d);
    hub::Broadcast(station.statusHub, doc);
    told = std::move(part);
    toldWords = d.Words();
    toldAt = now;
  }
}

void RegisterStatus(http::Router& router, parts::Parts& station) {
  router.Get("/api/status", [&station](http::Context& c) { c.Send(StatusDocument(station)); });
  // The document at connect, then at each change the watcher finds.
  auto joined = [&station](const std::shared_ptr<hub::WebSocketClient>& conn) {
    std::string doc = StatusDocument(station);
    std::lock_guard lock(station.statusHub.mu);
    station.statusHub.clients.push_back(conn);
    conn->SendText(std::make_shared<const std::string>(std::move(doc)), [](errors::Status) {});
  };
  auto left = [&station](const std::shared_ptr<hub::WebSocketClient>&) {
    std::lock_guard lock(station.statusHub.mu);
    std::erase_if(station.statusHub.clients, [](const auto& c) { return !c->IsOpen(); });
  };
  router.WebSocket("/ws/status", http::WebSocketHandler{joined, [](int, std::string_view) {}, left});
}

}  // namespace apiserver::api
