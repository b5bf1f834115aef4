/*
 * Fills in a parcel record's derived figures and looks for an earlier record of its barcode, on
 * the caller's connection. The rules are read again for each record. A query that fails is logged
 * and not passed on: the record goes on with the default rules, or without a repeat.
 */
#include "domain/outputs/rules.h"

#include "base/logging/log.h"
#include "domain/outputs/billable.h"
#include "domain/outputs/outputs.h"
#include "store/db/store.h"

#include <array>
#include <string>

namespace apiserver::outputs {

namespace {

ParcelRules readRules(db::Connection& c) {
  static const std::string sql =
      "SELECT `volumetric_divisor`, `repeat_window` FROM `parcel_rules` WHERE `id` = " + std::to_string(kSettingsRow);
  ParcelRules rules;
  auto st = db::QueryRows(c, sql, {}, [&](const db::Row& row) {
    rules.VolumetricDivisor = row.Int64(0);
    rules.RepeatWindow = row.Int64(1);
  });
  if (!st) logging::Error("Parcel rules: the defaults stand in:", st.error().text);
  return rules;
}

}  // namespace

void ApplyParcelRules(db::Connection& c, measurement::Measurement& m, std::int64_t now) {
  const ParcelRules rules = readRules(c);
  const Billing b = Bill(m.Weight, m.Long, m.Width, m.Height, rules.VolumetricDivisor);
  m.VolumetricWeight = b.volumetric;
  m.BillableWeight = b.billable;
  m.StoredAt = now;
  // Cleared first, so no old match survives when the search is skipped, fails or finds nothing.
  m.RepeatOf = 0;
  m.RepeatTime.clear();
  if (rules.RepeatWindow <= 0 || m.Barcode.empty()) return;
  static const std::string sql =
      "SELECT `id`, `mesure_time` FROM `mesures` WHERE `barcode` = ? AND `stored_at` >= ? AND `id` != ? "
      "ORDER BY `id` DESC LIMIT 1";
  // Minutes to seconds: with a window of 10 and now at 10000, records stored at 9400 or later
  // count.
  std::int64_t since = now - rules.RepeatWindow * 60;
  // In the order of the query's question marks; the id keeps the record from matching itself.
  std::array binds{db::Slot{.name = "barcode", .kind = record::Kind::String, .target = &m.Barcode},
                   db::Slot{.name = "stored_at", .kind = record::Kind::Int64, .target = &since},
                   db::Slot{.name = "id", .kind = record::Kind::Uint64, .target = &m.ID}};
  auto st = db::QueryRows(c, sql, binds, [&](const db::Row& row) {
    m.RepeatOf = static_cast<std::uint64_t>(row.Int64(0));
    m.RepeatTime = std::string(row.Text(1));
  });
  if (!st) logging::Error("Repeated barcodes: not looked for:", st.error().text);
}

}  // namespace apiserver::outputs
