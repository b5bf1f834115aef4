#include "domain/measurement/database.h"

#include "base/errors/check.h"
#include "base/logging/log.h"
#include "base/record/logform.h"
#include "domain/outputs/rules.h"
#include "domain/photo/photo.h"
#include "store/db/store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <variant>

namespace apiserver::measurement {

namespace {

constexpr std::string_view kLocked = "database is locked";

const errors::Error kIdIsEmpty{"ID is empty"};
const errors::Error kNoRowAffected{"No row affected"};
const errors::Error kPhotoNotInTemp{"photo is not a file in the temporary photo folder"};
const errors::Error kPhotoNotOwn{"photo is not the record's own photo"};

}  // namespace

std::optional<std::uint64_t> IdFromText(std::string_view id) {
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Ids are positive row ids: a negative number, zero or one past the largest
  // row id selects nothing.
  if (negative || n == 0 || n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return n;
}

std::int64_t AmountOfRecords(db::Pool& pool) { return db::AmountOfRecords<Measurement>(pool); }

bool IsAmountRecordsMoreThanNumber(db::Pool& pool, std::int64_t amountCheck, db::Transaction* tx) {
  // A count that fails counts as none.
  auto counted = db::Count<Measurement>(pool, tx);
  std::int64_t n = counted ? *counted : 0;
  logging::Println("Amount of records:", n);
  return n > amountCheck;
}

bool IsLocked(const errors::Error& e) {
  return e.kind == errors::Kind::Store && e.text.find(kLocked) != std::string::npos;
}

errors::Result<Measurement> SaveToDatabase(db::Pool& pool, photo::PhotoFolder& photos, std::int64_t historySize,
                                           Measurement& m, const std::string& temppath, const SaveOptions& options) {
  std::unique_lock lock(photos.Saves(), std::defer_lock);
  if (!options.lockWait)
    lock.lock();
  else if (!lock.try_lock_for(*options.lockWait))
    return std::unexpected(errors::Error{std::string(kLocked), errors::Kind::Store});
  const std::string& photoFolder = photos.Path();

  // Only a photo the station put in its temporary folder is filed: the path
  // comes from the client on POST /api/measurement. Checked first, so a refused
  // save prunes nothing.
  const bool withPhoto = !temppath.empty();
  if (withPhoto && !photo::IsTempPhoto(photoFolder, temppath)) return std::unexpected(kPhotoNotInTemp);

  // The pruning, the row and its photo land together or not at all: the row
  // is committed only once its photo is whole on disk, and a failure on the
  // way rolls everything back.
  db::Transaction tx(pool);
  if (auto begun = tx.Begin(options.lockWait); !begun) {
    errors::CheckError(begun, errors::kUnableToCreateNewItem);
    return std::unexpected(begun.error());
  }

  std::optional<std::uint64_t> pruned;
  if (IsAmountRecordsMoreThanNumber(pool, historySize, &tx)) {
    auto oldest = db::First<Measurement>(pool, &tx);
    if (!oldest) {
      errors::CheckError(oldest, errors::kUnableToDeleteOldestRecord);
      return std::unexpected(oldest.error());
    }
    auto deleted = db::DeleteById<Measurement>(pool, oldest->ID, &tx);
    logging::Println("Temp mesure:", record::LogForm(*oldest));
    if (!deleted) {
      errors::CheckError(deleted, errors::kUnableToDeleteOldestRecord);
      return std::unexpected(deleted.error());
    }
    pruned = oldest->ID;
  }

  logging::Println("temppath: ", temppath);
  Measurement row = m;
  row.Photo.clear();
  if (withPhoto) {
    // The photo's name follows from the id: taken first, in this write
    // transaction, the id lets the row be inserted once with its photo.
    if (row.ID == 0) {
      auto next = db::NextId<Measurement>(pool, tx);
      if (!next) {
        errors::CheckError(next, errors::kUnableToCreateNewItem);
        return std::unexpected(next.error());
      }
      row.ID = *next;
    }
    row.Photo = photo::StoredPhotoPath(photoFolder, row.ID);
  }
  outputs::ApplyParcelRules(
      tx.Connection(), row,
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  if (auto created = db::Create(pool, row, &tx); !created) {
    errors::CheckError(created, errors::kUnableToCreateNewItem);
    return std::unexpected(created.error());
  }
  // Filed after the insert, which refuses an id a record already has before
  // its photo is touched; a crash before the commit leaves a photo without a
  // record, which the sweep at the next start removes.
  errors::Status committed;
  if (withPhoto) {
    if (auto filed = photo::RenamePhotoInStaticPath(photoFolder, row.ID, temppath); !filed)
      return std::unexpected(filed.error());
  }
  if (options.alsoInTransaction) committed = options.alsoInTransaction(tx);
  if (committed) committed = tx.Commit();
  if (!committed) {
    if (withPhoto) photo::RemovePhoto(photoFolder, row.ID);
    errors::CheckError(committed, errors::kUnableToCreateNewItem);
    return std::unexpected(committed.error());
  }

  if (withPhoto) photo::RemoveTempPhoto(photoFolder, temppath);
  // The station never gives an id again (AUTOINCREMENT), but a client's POST
  // may name the id it just pruned, whose photo now has that name.
  if (pruned && *pruned != row.ID) photo::RemovePhoto(photoFolder, *pruned);
  m = row;
  return m;
}

void SweepPhotos(db::Pool& pool, const photo::PhotoFolder& photos) {
  std::unordered_set<std::uint64_t> ids;
  bool listed = db::ForEach<Measurement>(pool, [&](const Measurement& r) { ids.insert(r.ID); }).has_value();
  // A history that cannot be read claims every photo: nothing is removed on a guess.
  photo::SweepLeftovers(photos.Path(), [&](std::uint64_t id) { return !listed || ids.contains(id); });
}

errors::Status VisitList(db::Pool& pool, std::string_view id, const std::function<void(const Measurement&)>& visit) {
  if (id.empty()) return db::ForEach<Measurement>(pool, visit);
  auto n = IdFromText(id);
  if (!n) return std::unexpected(errors::kRecordNotFound.Err());
  auto one = db::Find<Measurement>(pool, *n);
  if (!one) return std::unexpected(one.error());
  visit(*one);
  return {};
}

errors::Result<std::vector<Measurement>> GetList(db::Pool& pool, std::string_view id) {
  std::vector<Measurement> list;
  auto st = VisitList(pool, id, [&](const Measurement& m) { list.push_back(m); });
  if (!st) return std::unexpected(st.error());
  return list;
}

errors::Status DeliverAgain(db::Transaction& tx, std::uint64_t id) {
  // Only what the ERP took goes again; "ERR" goes anyway, and a record never
  // meant for it (no outcome) stays so.
  static const std::string kAgain =
      "UPDATE `mesures` SET `integration_complited` = 'ERR' WHERE `id` = ? AND `integration_complited` = 'OK'";
  db::Slot bind = db::detail::IdColumn(id);
  auto done = db::Execute(tx.Connection(), kAgain, std::span(&bind, 1));
  if (!done) return std::unexpected(done.error());
  return {};
}

errors::Result<Measurement> Update(db::Pool& pool, const Measurement& m) {
  db::Transaction tx(pool);
  if (auto begun = tx.Begin(); !begun) return std::unexpected(begun.error());
  std::optional<Measurement> stored;
  if (m.ID != 0) {
    db::Slot bind = db::detail::IdColumn(m.ID);
    auto found = db::detail::SelectOne<Measurement>(pool, db::detail::StatementsOf<Measurement>().selectById,
                                                    std::span(&bind, 1), &tx);
    if (found) stored = std::move(*found);
  }
  // A photo's name follows from its record's id; pointing a record at another
  // file would make its pruning remove that file.
  if (!m.Photo.empty() && m.ID != 0 && (!stored || stored->Photo != m.Photo)) return std::unexpected(kPhotoNotOwn);
  auto columns = db::detail::ColumnsOf(m);
  auto written = db::UpdateColumns(tx.Connection(), record::Traits<Measurement>::table, columns);
  if (!written) return std::unexpected(written.error());
  Measurement out = m;
  const bool again = stored && stored->IntegrationCompleted == "OK" && ChangesStoredValue(*stored, m);
  if (again) {
    if (auto marked = DeliverAgain(tx, m.ID); !marked) return std::unexpected(marked.error());
    out.IntegrationCompleted = "ERR";
  }
  if (auto committed = tx.Commit(); !committed) return std::unexpected(committed.error());
  return out;
}

bool ChangesStoredValue(const Measurement& stored, const Measurement& edit) {
  for (const auto& f : record::Traits<Measurement>::fields) {
    // The delivery outcome is the state this decides, not a value of the parcel.
    if (f.column.empty() || f.column == "id" || f.column == "integration_complited") continue;
    bool differs = std::visit(
        [&](auto member) {
          using V = std::remove_cvref_t<decltype(edit.*member)>;
          return edit.*member != V{} && edit.*member != stored.*member;
        },
        f.member);
    if (differs) return true;
  }
  return false;
}

errors::Status Delete(db::Pool& pool, std::string_view id) {
  logging::Println("Mesure delete id: ", id);
  if (id.empty()) return std::unexpected(kIdIsEmpty);
  auto n = IdFromText(id);
  if (!n) return std::unexpected(kNoRowAffected);
  auto deleted = db::DeleteById<Measurement>(pool, *n);
  if (!deleted || *deleted != 1) return std::unexpected(kNoRowAffected);
  return {};
}

errors::Result<Measurement> Last(db::Pool& pool) { return db::Last<Measurement>(pool); }

std::size_t ListSizeEstimate(db::Pool& pool, std::int64_t historySize) {
  auto first = db::First<Measurement>(pool);
  auto last = db::Last<Measurement>(pool);
  if (!first || !last || last->ID < first->ID) return 0;
  std::uint64_t span = last->ID - first->ID + 1;
  // Ids set through the API may leave wide gaps; the history prunes to its size plus one.
  if (historySize >= 0) span = std::min(span, static_cast<std::uint64_t>(historySize) + 1);
  return static_cast<std::size_t>(span);
}

std::uint64_t GetLastMeasureId(db::Pool& pool) {
  auto last = Last(pool);
  return last ? last->ID : 0;
}

}  // namespace apiserver::measurement
