/*
 * Reads and saves the device configuration through the record store and sets the machine's clock
 * from it. Reading takes the last row and falls back to built-in defaults, handing the error back
 * beside them. UpdateDatabase checks the requested time first, then stores the record, then sets
 * the clock; StoreConfiguration does the storing alone.
 */
#include "domain/configuration/configuration.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/logform.h"
#include "base/settings/timeformat.h"
#include "base/support/process.h"
#include "store/db/store.h"

#include <fmt/format.h>

#include <algorithm>

namespace apiserver::configuration {

namespace {

constexpr errors::DictionaryErr kSystemTimeSettingFailed{"System time setting failed"};

}  // namespace

Configuration ReturnDefaultConfigurationSettings(std::string_view timeLayout) {
  return Configuration{
      .SystemLanguage = "en",
      .UseBarcodeScanner = true,
      .CurrentTime = settings::FormatNow(timeLayout),
  };
}

Loaded GetConfigurationSettings(db::Pool& pool, std::string_view timeLayout) {
  auto last = db::Last<Configuration>(pool);
  if (last) return {*last, std::nullopt};
  errors::CheckError(last, errors::kUnableToGetDataFromDb);
  return {ReturnDefaultConfigurationSettings(timeLayout), last.error()};
}

errors::Result<Configuration> UpdateDatabase(db::Pool& pool, const Configuration& c, std::string_view timeLayout) {
  // Runs before anything is written, so a time that does not parse changes neither the row nor the
  // clock. An empty time passes and merely skips the clock.
  if (!c.CurrentTime.empty() && !settings::ParseTime(timeLayout, c.CurrentTime))
    return errors::Fail(
        fmt::format(R"(currenttime "{}" does not follow the time layout "{}")", c.CurrentTime, timeLayout),
        errors::Kind::Invalid);
  auto saved = StoreConfiguration(pool, c);
  // The clock follows the request even when the row could not be written: the
  // operator asked for the time, and the error tells them about the rest.
  if (!c.CurrentTime.empty()) errors::CheckError(SetData(c), kSystemTimeSettingFailed);
  // A failed clock change is not returned: the caller sees the outcome of the store alone.
  return saved;
}

errors::Result<Configuration> StoreConfiguration(db::Pool& pool, const Configuration& c) {
  auto first = db::First<Configuration>(pool);
  Configuration w = first ? *first : Configuration{};
  logging::Println("config in db:", record::LogForm(w));
  // A failed read of the first row ends the call before Save, and the caller gets that error.
  if (!first) {
    errors::CheckError(first, errors::kUnableToDeleteOldestRecord);
    return std::unexpected(first.error());
  }
  logging::Println("empty config:", record::LogForm(w));
  w = c;
  logging::Println("incoming config:", record::LogForm(w));
  // Overrides whatever id came in: with c.ID = 7 the record still goes to row 1, though the
  // returned c keeps 7.
  w.ID = 1;
  logging::Println("new config:", record::LogForm(w));
  auto saved = db::Save(pool, w);
  errors::CheckError(saved, errors::kUnableToCreateNewItem);
  if (!saved) return std::unexpected(saved.error());
  return c;
}

errors::Status SetData(const Configuration& c) {
  auto date = support::LookPath("date");
  if (!date) {
    logging::Error("Date binary not found, cannot set system date:", date.error().text);
    return std::unexpected(date.error());
  }
  std::string text = c.CurrentTime;
  // A time such as "2024.05.17 10:20:30" reaches date as "20240517 10:20:30".
  std::erase(text, '.');
  logging::Printf("Setting system date to: {}\n", text);
  auto run = support::RunProcess({*date, "--set", text});
  if (run.error) return std::unexpected(*run.error);
  return {};
}

std::int64_t AmountOfRecords(db::Pool& pool) { return db::AmountOfRecords<Configuration>(pool); }

bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t k) {
  return db::IsAmountRecordsMoreThanNumber<Configuration>(pool, k);
}

}  // namespace apiserver::configuration
