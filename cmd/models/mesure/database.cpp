/*
 * Keeps the measurement history: saves with pruning, lists, updates and deletes. A save runs under
 * one process-wide lock and writes the row twice, because the photo is filed under an id that
 * exists only after the insert. Ids that arrive as text pass through IdFromText before they reach
 * the store.
 */
#include "models/mesure/database.h"

#include "algorythm/photo/photo.h"
#include "db/store/store.h"
#include "errorsCheck/check.h"
#include "logging/log.h"
#include "models/record/logform.h"
#include "settings/settings.h"

#include <sys/stat.h>
#include <algorithm>

#include <charconv>
#include <cstdio>
#include <mutex>

namespace mesure {

namespace {

// A local static is built on first use, and the language makes that thread-safe, so the lock does
// not depend on the initialisation order of other files.
std::mutex& saveMutex() {
  static std::mutex m;
  return m;
}

const errorsCheck::Error kIdIsEmpty{"ID is empty"};
const errorsCheck::Error kNoRowAffected{"No row affected"};
const errorsCheck::Error kPhotoNotInTemp{"photo is not a file in the temporary photo folder"};

// Removes the photo of a pruned record, but only from the photo folders: the
// text comes from clients (POST and PUT), and must never name what is deleted
// elsewhere.
void removePrunedPhoto(const std::string& path) {
  if (path.empty() || !photo::IsInPhotoFolders(path)) return;
  std::remove(path.c_str());
}

bool isRegularFile(const std::string& path) {
  // lstat does not follow links, so a symbolic link is turned down even when it points to a
  // regular file.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::uint64_t> IdFromText(std::string_view id) {
  std::string_view digits = id;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts neither sign for an unsigned type.
  // "+007" gives 7, while "-5", "0", "12a" and "+" give none.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars stops at the first character that is not a digit, so the end must be checked as
  // well; a number too large for 64 bits comes back as an error code.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Ids are positive row ids: a negative number, zero or one past the largest
  // row id selects nothing.
  if (negative || n == 0 || n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return n;
}

std::int64_t AmountOfRecords() { return store::AmountOfRecords<Mesure>(); }

bool IsAmountRecordsMoreThanNumber(std::int64_t amountCheck) {
  std::int64_t n = AmountOfRecords();
  logging::Println("Amount of records:", n);
  return n > amountCheck;
}

errorsCheck::Result<Mesure> SaveToDatabase(Mesure& m, const std::string& temppath) {
  std::lock_guard lock(saveMutex());

  // The test is strict and comes before the insert: with a size of 100, a table of 101 rows loses
  // one and gains one, so it settles at 101. At most one row goes per save.
  if (IsAmountRecordsMoreThanNumber(settings::AppConfig.Database.MesurementHistorySize)) {
    auto oldest = store::First<Mesure>();
    if (!oldest) {
      errorsCheck::CheckError(oldest, errorsCheck::kUnableToDeleteOldestRecord);
      return std::unexpected(oldest.error());
    }
    auto deleted = store::DeleteById<Mesure>(oldest->ID);
    logging::Println("Temp mesure:", record::LogForm(*oldest));
    removePrunedPhoto(oldest->Photo);
    if (!deleted) {
      errorsCheck::CheckError(deleted, errorsCheck::kUnableToDeleteOldestRecord);
      return std::unexpected(deleted.error());
    }
  }

  logging::Println("temppath: ", temppath);
  if (auto created = store::Create(m); !created) {
    errorsCheck::CheckError(created, errorsCheck::kUnableToCreateNewItem);
    return std::unexpected(created.error());
  }

  // Only a file the station put in its temporary folder is moved: the path
  // comes from the client on POST /api/mesure.
  if (!photo::IsInTempFolder(temppath) || !isRegularFile(temppath)) return std::unexpected(kPhotoNotInTemp);
  auto filed = photo::RenamePhotoInStaticPath(m.ID, temppath);
  if (!filed) return std::unexpected(filed.error());
  m.Photo = *filed;

  // Writes the row again, now with the path of the filed photo; the insert stored the text m came
  // in with.
  if (auto saved = store::Save(m); !saved) {
    errorsCheck::CheckError(saved, errorsCheck::kUnableToCreateNewItem);
    return std::unexpected(saved.error());
  }
  return m;
}

errorsCheck::Status VisitList(std::string_view id, const std::function<void(const Mesure&)>& visit) {
  if (id.empty()) return store::ForEach<Mesure>(visit);
  auto n = IdFromText(id);
  // Text that is no valid id gives the same error as an id without a record, so a caller need not
  // tell them apart.
  if (!n) return std::unexpected(errorsCheck::kRecordNotFound.Err());
  auto one = store::Find<Mesure>(*n);
  if (!one) return std::unexpected(one.error());
  visit(*one);
  return {};
}

errorsCheck::Result<std::vector<Mesure>> GetList(std::string_view id) {
  std::vector<Mesure> list;
  auto st = VisitList(id, [&](const Mesure& m) { list.push_back(m); });
  if (!st) return std::unexpected(st.error());
  return list;
}

errorsCheck::Result<Mesure> Update(const Mesure& m) {
  // Empty fields are skipped, so a stored value cannot be cleared this way.
  if (auto done = store::UpdateNonEmpty(m); !done) return std::unexpected(done.error());
  return m;
}

errorsCheck::Status Delete(std::string_view id) {
  logging::Println("Mesure delete id: ", id);
  if (id.empty()) return std::unexpected(kIdIsEmpty);
  auto n = IdFromText(id);
  if (!n) return std::unexpected(kNoRowAffected);
  auto deleted = store::DeleteById<Mesure>(*n);
  if (!deleted || *deleted != 1) return std::unexpected(kNoRowAffected);
  return {};
}

errorsCheck::Result<Mesure> Last() { return store::Last<Mesure>(); }

std::size_t ListSizeEstimate() {
  auto first = store::First<Mesure>();
  auto last = store::Last<Mesure>();
  if (!first || !last || last->ID < first->ID) return 0;
  std::uint64_t span = last->ID - first->ID + 1;
  // Ids set through the API may leave wide gaps; the history prunes to its size plus one.
  auto kept = settings::AppConfig.Database.MesurementHistorySize;
  // Ids 5 to 9 give 5. Ids 1 and 5000 with a size of 100 span 5000 and are cut to 101. A negative
  // size leaves the span uncut.
  if (kept >= 0) span = std::min(span, static_cast<std::uint64_t>(kept) + 1);
  return static_cast<std::size_t>(span);
}

std::uint64_t GetLastMesureId() {
  auto last = Last();
  return last ? last->ID : 0;
}

}  // namespace mesure
