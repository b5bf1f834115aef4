#include "api/routes.h"

#include "base/metrics/registry.h"
#include "domain/measurement/database.h"
#include "domain/measurement/undelivered.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>

namespace apiserver::api {

namespace {

double fileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// The process's memory as the board shares it: proportional set size, private
// pages, and the resident size for comparison; from /proc/self/smaps_rollup.
std::vector<std::pair<std::string, double>> processMemory() {
  std::ifstream in("/proc/self/smaps_rollup");
  double rss = 0, pss = 0, privateBytes = 0;
  std::string key;
  double kb = 0;
  std::string unit;
  while (in >> key) {
    if (key.back() != ':') {
      in.ignore(4096, '\n');
      continue;
    }
    if (!(in >> kb >> unit)) break;
    if (key == "Rss:") rss = kb * 1024;
    if (key == "Pss:") pss = kb * 1024;
    if (key == "Private_Clean:" || key == "Private_Dirty:") privateBytes += kb * 1024;
  }
  return {{"pss", pss}, {"private", privateBytes}, {"rss", rss}};
}

// Every metric family of the station, each read from where it is kept at
// every scrape.
std::shared_ptr<metrics::Registry> stationMetrics(parts::Parts& station) {
  auto r = std::make_shared<metrics::Registry>();
  parts::Parts* s = &station;

  r->AddCounters("station_mesures_stored_total", "Measurements stored since the start, by who stored them.", "source",
                 [s] {
                   return std::vector<std::pair<std::string, double>>{
                       {"notifier", static_cast<double>(s->notifierCounts.stored.Value())},
                       {"api", static_cast<double>(s->apiStored.Value())}};
                 });
  r->Add("station_photos_not_whole_total",
         "Measurements taken without a photo: the core's photo was missing or not a whole PNG.",
         s->notifierCounts.photosNotWhole);
  r->AddGauge("station_mesure_records", "Measurements in the history.",
              [s] { return static_cast<double>(measurement::AmountOfRecords(s->pool)); });
  // Both outcomes from the start, so a rate has a series to start from.
  for (const char* outcome : {"OK", "ERR"}) s->courier.Posts().With({outcome});
  r->Add("station_erp_posts_total", "Posts of measurements to the ERP, by outcome (OK, ERR).", s->courier.Posts());
  r->AddGauge("station_deliveries_pending", "Stored measurements that the ERP has not taken (delivery ERR).", [s] {
    auto n = measurement::CountUndelivered(s->pool);
    return n ? static_cast<double>(*n) : std::nan("");
  });
  r->Add("station_core_restarts_total", "Restarts of the measuring core after it stayed silent.",
         s->exchange.Restarts());
  r->Add("station_core_exchange_seconds", "Time from a command to the measuring core to its answer.",
         s->exchange.RoundTrip());
  r->Add("station_core_exchanges_unanswered_total", "Commands to the measuring core that got no answer in time.",
         s->exchange.Unanswered());
  r->Add("station_notifier_messages_total", "Messages of the live notifier, by state and error word.",
         s->notifierCounts.messages);
  r->AddGauge("station_websocket_clients", "Front ends following the station live.", [s] {
    std::lock_guard lock(s->hub.mu);
    return static_cast<double>(s->hub.clients.size());
  });
  r->AddGauge("station_scanner_connected", "1 while the barcode scanner is connected.",
              [s] { return s->scanner.Connected() ? 1.0 : 0.0; });
  r->AddGauge("station_database_bytes", "Size of the database file and its write-ahead log.", [s] {
    const std::string& file = s->config.Database.DbFile;
    return fileBytes(file) + fileBytes(file + "-wal");
  });
  r->AddGauges("station_process_memory_bytes",
               "Memory of the station process: proportional set size, private pages, resident size.", "kind",
               processMemory);
  r->AddGauge("station_uptime_seconds", "Seconds since the station process started.",
              [s] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - s->started).count(); });
  r->AddGauges("station_build_info", "The version of the station program; always 1.", "version", [s] {
    return std::vector<std::pair<std::string, double>>{{s->version, 1.0}};
  });
  return r;
}

void serveMetrics(http::Context& ctx, const metrics::Registry& registry) {
  ctx.contentType = std::string(metrics::kContentType);
  ctx.Send(registry.Render());
}

}  // namespace

void RegisterMetrics(http::Router& router, parts::Parts& station) {
  auto registry = stationMetrics(station);
  router.Get("/metrics", [registry](http::Context& c) { serveMetrics(c, *registry); });
}

}  // namespace apiserver::api
