/*
 * Assembles the station's metrics registry once, when the route is registered, and renders it for
 * each GET /metrics. Counters are kept by the parts that count them, while the gauges are
 * callbacks that query the database, the hub, the disk or the process when a scrape runs. They
 * reach all of that through one pointer to the station's parts, so the station must outlive the
 * route. Values shared with the live sockets are read under the hub's lock.
 */
#include "api/routes.h"

#include "base/metrics/registry.h"
#include "domain/measurement/database.h"
#include "domain/measurement/query.h"
#include "domain/measurement/spool.h"
#include "domain/measurement/undelivered.h"
#include "domain/outputs/outbox.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace apiserver::api {

namespace {

// Entries in the spool folder (each parcel's record is <n>.json): the
// parcels that wait for the database.
double spooled(const std::string& folder) {
  // With the error code overloads a missing folder gives 0 instead of an exception, and an error
  // while advancing ends the count at what was found so far.
  std::error_code ec;
  double n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) ++n;
  return n;
}

// A file that cannot be read counts as 0 bytes, so an absent write-ahead log adds nothing to the
// database's size.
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
    // The file opens with an address range line whose first word has no colon at its end; the rest
    // of such a line is skipped to reach the "Rss: 1234 kB" kind.
    if (key.back() != ':') {
      in.ignore(4096, '\n');
      continue;
    }
    // A key without a number and a unit ends the reading; the values found before it are kept, and
    // the others stay 0.
    if (!(in >> kb >> unit)) break;
    if (key == "Rss:") rss = kb * 1024;
    if (key == "Pss:") pss = kb * 1024;
    // Private memory comes in two lines that are added up: 100 kB clean and 300 kB dirty give 400
    // * 1024 = 409600 bytes.
    if (key == "Private_Clean:" || key == "Private_Dirty:") privateBytes += kb * 1024;
  }
  return {{"pss", pss}, {"private", privateBytes}, {"rss", rss}};
}

// Every metric family of the station, each read from where it is kept at
// every scrape.
std::shared_ptr<metrics::Registry> stationMetrics(parts::Parts& station) {
  auto r = std::make_shared<metrics::Registry>();
  // The callbacks copy this pointer and run long after this function has returned, so they must
  // not capture its locals by reference.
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
    // A failed count becomes NaN, which keeps "unknown" apart from a true 0, the sign that nothing
    // is pending.
    return n ? static_cast<double>(*n) : std::nan("");
  });
  r->AddGauges("station_outputs_pending", "Stored measurements each output still owes, by sink (erp, webhook, mqtt).",
               "sink", [s] {
                 auto owed = [&](delivery::Sink& sink) {
                   auto n = outputs::CountOwed(s->pool, sink.Name());
                   // Records that failed and records not yet tried are both owed: 2 failed and 3
                   // unsent show as 5.
                   return n ? static_cast<double>(n->failed + n->unsent) : std::nan("");
                 };
                 return std::vector<std::pair<std::string, double>>{
                     {"erp", static_cast<double>(measurement::NotDelivered(s->pool))},
                     {"webhook", owed(s->sinks.Webhook())},
                     {"mqtt", owed(s->sinks.Mqtt())}};
               });
  r->AddGauges("station_output_failing", "1 while the latest try of an output failed, by sink (erp, webhook, mqtt).",
               "sink", [s] {
                 auto failing = [&](delivery::Sink& sink) { return sink.Latest().failing ? 1.0 : 0.0; };
                 return std::vector<std::pair<std::string, double>>{
                     {"erp", s->courier.Latest().column == "ERR" ? 1.0 : 0.0},
                     {"webhook", failing(s->sinks.Webhook())},
                     {"mqtt", failing(s->sinks.Mqtt())}};
               });
  // The sinks' outcome words are lower case, unlike the ERP's "OK" and "ERR"; a label in another
  // case would start a separate series and leave these at 0.
  for (const char* outcome : {"ok", "failed"}) {
    s->sinks.Webhook().Sent().With({outcome});
    s->sinks.Mqtt().Sent().With({outcome});
  }
  r->Add("station_webhook_posts_total", "Posts of measurements to the webhook, by outcome (ok, failed).",
         s->sinks.Webhook().Sent());
  r->Add("station_mqtt_publishes_total", "Publishes of measurements to MQTT, by outcome (ok, failed).",
         s->sinks.Mqtt().Sent());
  r->Add("station_core_restarts_total", "Restarts of the measuring core after it stayed silent.",
         s->exchange.Restarts());
  r->Add("station_core_exchange_seconds", "Time from a command to the measuring core to its answer.",
         s->exchange.RoundTrip());
  r->Add("station_core_exchanges_unanswered_total", "Commands to the measuring core that got no answer in time.",
         s->exchange.Unanswered());
  r->Add("station_notifier_messages_total", "Messages of the live notifier, by state and error word.",
         s->notifierCounts.messages);
  r->AddGauge("station_websocket_clients", "Front ends following the station live.", [s] {
    // Sockets join and leave on the hub while a scrape runs, so the list's size is read under its
    // lock.
    std::lock_guard lock(s->hub.mu);
    return static_cast<double>(s->hub.clients.size());
  });
  r->AddGauge("station_core_silent_seconds", "Seconds since a reading of the core was last told; -1 before the first.",
              [s] {
                // The time is copied out under the lock and the arithmetic done after it, which
                // keeps the hub's lock short.
                std::chrono::system_clock::time_point heard;
                {
                  std::lock_guard lock(s->hub.mu);
                  heard = s->hub.last.coreHeardAt;
                }
                // A default time point means that no reading has been told yet; without this test
                // the gauge would show the seconds since the clock's epoch.
                if (heard == std::chrono::system_clock::time_point{}) return -1.0;
                return std::chrono::duration<double>(std::chrono::system_clock::now() - heard).count();
              });
  r->AddGauge("station_parcels_waiting", "Measured parcels kept on disk until the database takes them.",
              [s] { return spooled(measurement::SpoolFolder(s->config.Database.DbFile)); });
  r->AddGauges("station_photo_disk_bytes", "The photo folder's file system: bytes free to the station, and its size.",
               "kind", [s] {
                 struct statvfs fs {};
                 // When the file system cannot be asked, the family has no samples, rather than a
                 // 0 that would look like a full disk.
                 if (::statvfs(s->config.Webserver.StaticPhotoPath.c_str(), &fs) != 0)
                   return std::vector<std::pair<std::string, double>>{};
                 // Both block counts are in units of f_frsize: 1000 free blocks of 4096 bytes give
                 // 4096000. The free figure is f_bavail, which leaves out the blocks reserved for
                 // privileged users.
                 const auto unit = static_cast<double>(fs.f_frsize);
                 return std::vector<std::pair<std::string, double>>{{"free", static_cast<double>(fs.f_bavail) * unit},
                                                                    {"size", static_cast<double>(fs.f_blocks) * unit}};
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
  // Measured on the steady clock, so setting the system time does not move the uptime.
  r->AddGauge("station_uptime_seconds", "Seconds since the station process started.",
              [s] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - s->started).count(); });
  // The information is in the label; the value 1 lets a query join the version to other series.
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

// The handler shares ownership of the registry, which therefore lives as long as the route and is
// not rebuilt per scrape.
void RegisterMetrics(http::Router& router, parts::Parts& station) {
  auto registry = stationMetrics(station);
  router.Get("/metrics", [registry](http::Context& c) { serveMetrics(c, *registry); });
}

}  // namespace apiserver::api
