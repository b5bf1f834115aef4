#pragma once
// The whole history in one zip: every stored photo under photos/<id>.png and
// the CSV export as measurement.csv, byte for byte what the CSV export gives for the
// same records. The archive is made piece by piece while it is sent: the
// records are read a page at a time and each photo a block at a time, so what
// the export holds in memory does not grow with the history. The CSV rows wait
// in an unnamed temporary file until the photos are written, which makes the
// CSV and the photos one snapshot of the same records.
//
// Thread-safety: one ZipExport is driven by one thread at a time.

#include "base/errors/errors.h"
#include "base/settings/settings.h"
#include "domain/measurement/measurement.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace apiserver::db {
class Pool;
}

namespace apiserver::measurement {

// The days whose measurements an export holds, both ends included; an open end
// bounds nothing. A bounded range holds no record whose time cannot be read
// with timeLayout, the layout the times were written in (TimeFormat).
struct DateRange {
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
  bool Holds(const Measurement& m, std::string_view timeLayout) const;
};

inline constexpr std::string_view kExportCsvName = "mesure.csv";

class ZipExport {
 public:
  // The photos come from web's StaticPhotoPath, the times are read with its
  // TimeFormat; the CSV rows wait beside database's DbFile.
  ZipExport(db::Pool& pool, DateRange range, const settings::WebserverGroup& web,
            const settings::DatabaseGroup& database);
  ~ZipExport();
  ZipExport(const ZipExport&) = delete;
  ZipExport& operator=(const ZipExport&) = delete;

  // Appends the next part of the archive (about kPiece bytes) to out. True
  // while more follows, false once the archive is complete. An error ends the
  // export: what was made so far is not a whole archive.
  errors::Result<bool> Next(std::string& out);

  static constexpr std::size_t kPiece = 64u << 10;

 private:
  enum class Step { Start, Records, PhotoData, CsvEntry, CsvData, Close, Done };

  errors::Status step();
  errors::Status start();
  errors::Status nextRecord();
  errors::Status fileData(Step after);
  errors::Status csvEntry();
  errors::Status flushCsv();
  errors::Status entry(const std::string& name, std::int64_t size, std::int64_t mtime, bool compress);
  errors::Error archiveError(std::string_view what) const;

  static ssize_t onWrite(archive* a, void* self, const void* buffer, std::size_t length);

  db::Pool& pool_;
  DateRange range_;
  std::string photoFolder_;
  std::string timeLayout_;
  std::string databaseFile_;
  Step step_ = Step::Start;
  archive* archive_ = nullptr;
  std::string* out_ = nullptr;  // where the archive's bytes go during Next

  std::vector<Measurement> page_;
  std::size_t inPage_ = 0;
  std::uint64_t lastId_ = 0;
  bool lastPage_ = false;

  int csv_ = -1;         // the unnamed file of the CSV text
  std::string csvRows_;  // rows not yet written to it
  int file_ = -1;        // the file whose data is being added
  std::int64_t left_ = 0;
  std::unique_ptr<char[]> block_;
};

}  // namespace apiserver::measurement
