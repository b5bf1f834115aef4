/*
 * Produces a zip of the measurements' photos and a CSV table in pieces, so that a long export
 * never has to be held in memory whole. Each call of Next runs a state machine that pages through
 * the records, adds each photo as it comes, and ends with the table and the archive's closing
 * bytes. An entry's size is announced before its data, so the CSV rows gather in csvRows_ and
 * spill to an unnamed file until their total is known. libarchive hands its output to onWrite,
 * which appends it to the string Next was given. An error ends the export for good.
 */
#include "domain/measurement/export.h"

#include "base/record/csv.h"
#include "base/settings/timeformat.h"
#include "domain/measurement/libarchive.h"
#include "domain/photo/photo.h"
#include "store/db/store.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace apiserver::measurement {

namespace {

// The archive's table carries the parcel's billing figures beyond the plain
// CSV's columns: the header's names for none, else m's values, before the
// line's end.
void appendFigures(std::string& out, const Measurement* m) {
  // Takes off the line end of the row just appended, so this must directly follow AppendCsvHeader
  // or AppendCsvRow on the same string.
  out.pop_back();
  if (m == nullptr)
    out += ",volumetricweight,billableweight,repeatof";
  else
    out += "," + std::to_string(m->VolumetricWeight) + "," + std::to_string(m->BillableWeight) + "," +
           std::to_string(m->RepeatOf);
  out += '\n';
}

// Records read from the store at once.
constexpr std::int64_t kPageRows = 200;

// Reads errno, so it must be called before anything else can change it.
errors::Error systemError(std::string_view what) {
  return errors::Error{std::string(what) + ": " + strerrordesc_np(errno), errors::Kind::Internal};
}

// An unnamed file beside the database file, on the station's disk rather than
// in a memory-backed /tmp; gone by itself when closed.
int unnamedFile(const std::string& databaseFile) {
  // A bare file name has an empty parent path, which stands for the current directory.
  std::filesystem::path dir = std::filesystem::path(databaseFile).parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not every file system supports O_TMPFILE. The fallback creates a named file and unlinks it at
  // once, which leaves it reachable only through the descriptor.
  std::string name = (dir / "export-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// One write may take fewer bytes than asked, so the loop goes on with the rest; a call interrupted
// by a signal is repeated.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Both ends are inclusive. Without bounds the time is not parsed at all, so a record with an
// unreadable time is part of a full export but of no bounded one.
bool DateRange::Holds(const Measurement& m, std::string_view timeLayout) const {
  if (!from && !to) return true;
  auto date = settings::ParseDate(timeLayout, m.MeasureTime);
  if (!date) return false;
  return (!from || *date >= *from) && (!to || *date <= *to);
}

// Opens nothing yet: the temporary file and the archive are made in the first Next, which is where
// their failures show.
ZipExport::ZipExport(db::Pool& pool, DateRange range, const settings::WebserverGroup& web,
                     const settings::DatabaseGroup& database)
    : pool_(pool),
      range_(range),
      photoFolder_(web.StaticPhotoPath),
      timeLayout_(web.TimeFormat),
      databaseFile_(database.DbFile) {}

ZipExport::~ZipExport() {
  // An export the client gave up is dropped, not finished: freeing an archive
  // that is still open would write its end, and nobody waits for those bytes.
  if (archive_ != nullptr) {
    if (step_ != Step::Done) archive_write_fail(archive_);
    archive_write_free(archive_);
  }
  // csvEntry moves the table's descriptor from csv_ to file_ and resets csv_, so no descriptor is
  // closed twice here.
  if (csv_ >= 0) ::close(csv_);
  if (file_ >= 0) ::close(file_);
}

ssize_t ZipExport::onWrite(archive*, void* self, const void* buffer, std::size_t length) {
  // Only Next gives the archive somewhere to write; anything outside it is
  // the end of an export nobody reads any more.
  std::string* out = static_cast<ZipExport*>(self)->out_;
  // The full length is reported even when the bytes are dropped, since libarchive takes a smaller
  // count as an incomplete write.
  if (out != nullptr) out->append(static_cast<const char*>(buffer), length);
  return static_cast<ssize_t>(length);
}

errors::Error ZipExport::archiveError(std::string_view what) const {
  const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
  return errors::Error{std::string(what) + (text != nullptr ? std::string(": ") + text : std::string()),
                       errors::Kind::Internal};
}

// Appends to out until at least kPiece new bytes are there or the export ends; what out held
// before does not count, and the last step may overshoot. The final call can add bytes and still
// return false, so out must be used in either case. After an error, a further call adds nothing
// and returns false.
errors::Result<bool> ZipExport::Next(std::string& out) {
  out_ = &out;
  const std::size_t begin = out.size();
  while (step_ != Step::Done && out.size() - begin < kPiece) {
    if (auto done = step(); !done) {
      // The caller's string may be gone by the time the archive is freed, so the pointer must not
      // outlive this call.
      out_ = nullptr;
      step_ = Step::Done;
      return std::unexpected(done.error());
    }
  }
  out_ = nullptr;
  return step_ != Step::Done;
}

errors::Status ZipExport::step() {
  switch (step_) {
    case Step::Start:
      return start();
    case Step::Records:
      return nextRecord();
    case Step::PhotoData:
      return fileData(Step::Records);
    case Step::CsvEntry:
      return csvEntry();
    case Step::CsvData:
      return fileData(Step::Close);
    case Step::Close:
      // Closing writes the zip's directory of entries through onWrite, so it has to happen while
      // Next has out_ set.
      if (archive_write_close(archive_) != ARCHIVE_OK) return std::unexpected(archiveError("zip close"));
      step_ = Step::Done;
      return {};
    case Step::Done:
      return {};
  }
  return {};
}

errors::Status ZipExport::start() {
  csv_ = unnamedFile(databaseFile_);
  if (csv_ < 0) return std::unexpected(systemError("export file"));
  record::AppendCsvHeader<Measurement>(csvRows_);
  appendFigures(csvRows_, nullptr);
  block_ = std::make_unique<char[]>(kPiece);

  // Must succeed before the first archive call. If it fails, archive_ stays null and the
  // destructor makes no archive call either.
  if (auto loaded = LoadArchiveLibrary(); !loaded) return errors::Fail("zip: " + loaded.error().text);
  archive_ = archive_write_new();
  if (archive_ == nullptr) return std::unexpected(errors::Error{"zip: out of memory"});
  // No blocking: every byte reaches the reply as soon as it is made.
  if (archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(archive_, 0) != ARCHIVE_OK ||
      archive_write_open2(archive_, this, nullptr, &ZipExport::onWrite, nullptr, nullptr) != ARCHIVE_OK)
    return std::unexpected(archiveError("zip open"));
  step_ = Step::Records;
  return {};
}

// Each call loads one page or handles one record, so Next can check the size of its piece in
// between.
errors::Status ZipExport::nextRecord() {
  if (inPage_ == page_.size()) {
    if (lastPage_) {
      step_ = Step::CsvEntry;
      return {};
    }
    auto page = db::Page<Measurement>(pool_, lastId_, kPageRows);
    if (!page) return std::unexpected(page.error());
    page_ = std::move(*page);
    inPage_ = 0;
    // A page that is not full is the last: 450 records come as 200, 200 and 50. With exactly 400,
    // a third, empty page ends the list.
    lastPage_ = page_.size() < static_cast<std::size_t>(kPageRows);
    if (!page_.empty()) lastId_ = page_.back().ID;
    return {};
  }
  const Measurement& m = page_[inPage_++];
  if (!range_.Holds(m, timeLayout_)) return {};
  // The row is written before the photo is looked for, so a record whose file is missing still
  // appears in the table.
  record::AppendCsvRow(csvRows_, m);
  appendFigures(csvRows_, &m);
  if (csvRows_.size() >= kPiece)
    if (auto flushed = flushCsv(); !flushed) return flushed;
  if (m.Photo.empty()) return {};

  // A record's photo is always <photo folder>/<id>.png, whatever its text
  // says; one the history has pruned meanwhile is left out.
  std::string name = std::to_string(m.ID) + ".png";
  std::string path = photo::JoinPath({photoFolder_, name});
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  // Checked on the open descriptor, so type and size belong to the very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  // Stored before entry can fail, so that the destructor closes the descriptor in that case.
  file_ = fd;
  left_ = st.st_size;
  // A PNG is compressed already: stored as it is.
  if (auto added = entry("photos/" + name, st.st_size, st.st_mtime, false); !added) return added;
  step_ = Step::PhotoData;
  return {};
}

// Copies one block of file_ per call, then finishes the entry and moves on to after. A file of two
// and a half pieces, read in full blocks, takes three reads and one finishing call; an empty one
// goes straight to finishing.
errors::Status ZipExport::fileData(Step after) {
  if (left_ > 0) {
    // Never asks for more than the announced size, so a file that has grown meanwhile is cut
    // there.
    std::size_t want = left_ < static_cast<std::int64_t>(kPiece) ? static_cast<std::size_t>(left_) : kPiece;
    ssize_t n = ::read(file_, block_.get(), want);
    if (n < 0 && errno == EINTR) return {};
    if (n < 0) return std::unexpected(systemError("export read"));
    // The entry's size is announced: a file cut meanwhile cannot complete it.
    if (n == 0) return std::unexpected(errors::Error{"export read: the file shrank"});
    if (archive_write_data(archive_, block_.get(), static_cast<std::size_t>(n)) != n)
      return std::unexpected(archiveError("zip write"));
    left_ -= n;
    return {};
  }
  ::close(file_);
  // Reset before the archive call below, whose failure would otherwise leave a closed descriptor
  // for the destructor to close again.
  file_ = -1;
  if (archive_write_finish_entry(archive_) != ARCHIVE_OK) return std::unexpected(archiveError("zip write"));
  step_ = after;
  return {};
}

errors::Status ZipExport::flushCsv() {
  if (!writeAll(csv_, csvRows_)) return std::unexpected(systemError("export file"));
  csvRows_.clear();
  return {};
}

errors::Status ZipExport::csvEntry() {
  // The remaining rows must be in the file before its size is taken. The writes left the offset at
  // the end, hence the rewind before fileData reads it.
  if (auto flushed = flushCsv(); !flushed) return flushed;
  struct stat st {};
  if (::fstat(csv_, &st) != 0 || ::lseek(csv_, 0, SEEK_SET) != 0) return std::unexpected(systemError("export file"));
  file_ = csv_;
  csv_ = -1;
  left_ = st.st_size;
  if (auto added = entry(std::string(kExportCsvName), st.st_size, ::time(nullptr), true); !added) return added;
  step_ = Step::CsvData;
  return {};
}

// Starts an entry; fileData must then supply exactly size bytes. The compression is chosen before
// the header is written, as it applies to the entries that follow.
errors::Status ZipExport::entry(const std::string& name, std::int64_t size, std::int64_t mtime, bool compress) {
  int set = compress ? archive_write_zip_set_compression_deflate(archive_)
                     : archive_write_zip_set_compression_store(archive_);
  if (set != ARCHIVE_OK) return std::unexpected(archiveError("zip entry"));
  archive_entry* e = archive_entry_new();
  if (e == nullptr) return std::unexpected(errors::Error{"zip: out of memory"});
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, size);
  archive_entry_set_mtime(e, mtime, 0);
  int written = archive_write_header(archive_, e);
  // The header is written by now, so the description is freed here once, for success and failure
  // alike.
  archive_entry_free(e);
  if (written != ARCHIVE_OK) return std::unexpected(archiveError("zip entry"));
  return {};
}

}  // namespace apiserver::measurement
