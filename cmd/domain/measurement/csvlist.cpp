#include "domain/measurement/csvlist.h"

#include "base/record/csv.h"
#include "domain/measurement/database.h"
#include "domain/measurement/measurement.h"
#include "store/db/store.h"

namespace apiserver::measurement {

namespace {
// A little more than a row of the seeded history takes; the text grows on
// its own for rows with longer texts.
constexpr std::size_t kRowBytes = 128;
}  // namespace

errors::Status AppendCsvList(db::Pool& pool, std::int64_t historySize, std::string& out) {
  // Growing a long export step by step would copy it over and over.
  out.reserve(out.size() + ListSizeEstimate(pool, historySize) * kRowBytes + kRowBytes);
  record::AppendCsvHeader<Measurement>(out);
  // Each row is written from the columns where SQLite holds them: no record
  // is filled on the way, so a row costs no copy of its texts.
  return db::ForEachRow<Measurement>(pool,
                                     [&](const db::Row& row) { record::AppendCsvColumns<Measurement>(out, row); });
}

}  // namespace apiserver::measurement
