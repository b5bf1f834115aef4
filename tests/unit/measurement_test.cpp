/*
 * Exercises the measurement store on a real SQLite file and real photo folders. SaveToDatabase
 * takes a picture from the temp folder, files it under the record's id as "<id>.png" and prunes
 * the oldest record past the history limit, so most tests check rows and files together: a refused
 * or failed save must leave both as they were. Other tests cover edits and their delivery outcome,
 * deletion, the selection of ids, the sweep of leftover photos and savers on several threads. The
 * CSV tests at the end compare the list written straight from the store with rows built record by
 * record.
 */
#include "domain/measurement/database.h"

#include "base/record/csv.h"
#include "domain/measurement/csvlist.h"
#include "domain/migration/migration.h"
#include "domain/photo/photo.h"
#include "scratchdb.h"
#include "store/db/open.h"
#include "store/db/store.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using measurement::Measurement;

// Every file left in the photo folders, as names relative to them.
std::set<std::string> filesUnder(const fs::path& folder) {
  std::set<std::string> out;
  // Only non-directories are listed, so a folder that stands where a photo is expected does not
  // show up and needs its own check. A link to a file is listed under the link's name.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) out.insert(e.path().lexically_relative(folder).string());
  return out;
}

// Gives each test its own directory with an empty, migrated database and an empty temp folder.
// Tests set historySize_ themselves and reach the store through save and ids.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. Removing the
    // directory first clears anything left by an earlier process that had the same id.
    dir_ = fs::temp_directory_path() / ("mesure-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "photos" / "temp");
    photoFolder_ = (dir_ / "photos").string();
    folder_ = std::make_unique<photo::PhotoFolder>(photoFolder_);
    pool_ = db::OpenDatabase((dir_ / "station.db").string()).value();
    migration::Migrate(*pool_);
  }
  void TearDown() override {
    // The connections are closed before the directory with their database file is removed.
    pool_.reset();
    fs::remove_all(dir_);
  }

  // A temporary photo as a measurement leaves it.
  std::string tempPhoto(std::string_view content = "png") {
    // The atomic increment hands each thread its own number, so two savers cannot write the same
    // temporary file.
    std::string path = photo::JoinPath({photoFolder_, "temp", "p" + std::to_string(++photos_) + ".png"});
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the path is returned.
    std::ofstream(path) << content;
    return path;
  }
  errors::Result<Measurement> save(std::string barcode) {
    // The record's own Photo stays empty; the picture is passed separately, and the save sets the
    // final path.
    Measurement m{.Barcode = std::move(barcode), .Weight = 10, .Long = 1, .Height = 2, .Width = 3};
    return measurement::SaveToDatabase(*pool_, *folder_, historySize_, m, tempPhoto());
  }
  std::vector<std::uint64_t> ids() {
    std::vector<std::uint64_t> out;
    // The result is kept in a variable because a loop straight over value() of a temporary would
    // read a destroyed list.
    auto list = measurement::GetList(*pool_, "");
    for (const auto& m : list.value()) out.push_back(m.ID);
    return out;
  }

  fs::path dir_;
  std::string photoFolder_;
  std::unique_ptr<photo::PhotoFolder> folder_;
  // The store settles at one record more than this limit.
  std::int64_t historySize_ = 0;
  std::unique_ptr<db::Pool> pool_;
  std::atomic<int> photos_ = 0;  // savers on several threads each take their own name
};

TEST_F(History, KeepsAtMostOneMoreThanTheLimitAndDropsTheOldestPhoto) {
  // With a limit of 3 the first four saves remove nothing. The fifth removes id 1 together with
  // 1.png, which leaves ids 2 to 5.
  historySize_ = 3;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(save("b")) << i;
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(fs::exists(dir_ / "photos" / "1.png"));
  auto fifth = save("b");
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->ID, 5u);
  EXPECT_EQ(fifth->Photo, (dir_ / "photos" / "5.png").string());
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_FALSE(fs::exists(dir_ / "photos" / "1.png"));
  EXPECT_TRUE(fs::exists(dir_ / "photos" / "5.png"));
}

TEST_F(History, ALimitOfZeroKeepsOneRecordAndANegativeOneRefusesAnEmptyStore) {
  // A limit of 0 still leaves one record, so each save replaces the one before it and its photo.
  historySize_ = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save("b" + std::to_string(i)));
  // An id is never given again: the one record is the newest.
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(measurement::Last(*pool_)->Barcode, "b2");
  EXPECT_FALSE(fs::exists(dir_ / "photos" / "2.png"));
  EXPECT_TRUE(fs::exists(dir_ / "photos" / "3.png"));

  // The pool must let go of the file before it is deleted. The fresh database then has no rows,
  // which is the case the negative limit is tested on.
  pool_.reset();
  fs::remove(dir_ / "station.db");
  pool_ = db::OpenDatabase((dir_ / "station.db").string()).value();
  migration::Migrate(*pool_);
  historySize_ = -1;
  auto refused = save("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "record not found");
  EXPECT_TRUE(ids().empty());
}

TEST_F(History, ANegativeLimitKeepsTheCountOfAFilledStore) {
  historySize_ = 10;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save("b"));
  // With three rows stored, a limit of -1 makes a save drop the oldest and add the new one: 1, 2,
  // 3 becomes 2, 3, 4.
  historySize_ = -1;
  ASSERT_TRUE(save("b"));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST_F(History, AMeasurementWithoutAPhotoIsStoredWithoutOne) {
  historySize_ = 10;
  Measurement m{.Barcode = "x", .Weight = 10, .Photo = ""};
  // An empty path means that there is no photo; it is not refused like a path outside the temp
  // folder.
  auto saved = measurement::SaveToDatabase(*pool_, *folder_, historySize_, m, "");
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(saved->ID, 1u);
  EXPECT_EQ(saved->Photo, "");
  EXPECT_EQ(measurement::Last(*pool_)->Photo, "");
  EXPECT_TRUE(fs::is_empty(dir_ / "photos" / "temp"));
}

// A record is inserted once, its photo column already the filed photo's name:
// no update follows, so a save costs one write of the row.
TEST_F(History, TheRowIsWrittenOnceWithItsFinalPhoto) {
  historySize_ = 10;
  {
    // The triggers are stored in the database file, so they also fire for writes made through the
    // pool. The block closes this second connection before the saves begin.
    SQLite::Database db((dir_ / "station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE writes (what TEXT, id INTEGER, photo TEXT)");
    db.exec(
        "CREATE TRIGGER inserted AFTER INSERT ON mesures BEGIN "
        "INSERT INTO writes VALUES ('insert', new.id, new.photo); END");
    db.exec(
        "CREATE TRIGGER updated AFTER UPDATE ON mesures BEGIN "
        "INSERT INTO writes VALUES ('update', new.id, new.photo); END");
  }
  ASSERT_TRUE(save("a"));
  // A client may name the id; the photo still follows from it.
  Measurement named{.ID = 7, .Barcode = "b", .Weight = 1};
  ASSERT_TRUE(measurement::SaveToDatabase(*pool_, *folder_, historySize_, named, tempPhoto()));
  // After a named id the store goes on past it.
  ASSERT_TRUE(save("c"));

  SQLite::Database db((dir_ / "station.db").string());
  // The rowid order is the order of the writes. An update after an insert would show up as an
  // extra "update" entry.
  SQLite::Statement q(db, "SELECT what, id, photo FROM writes ORDER BY rowid");
  std::vector<std::string> writes;
  while (q.executeStep())
    writes.push_back(q.getColumn(0).getString() + " " + q.getColumn(1).getString() + " " +
                     fs::path(q.getColumn(2).getString()).lexically_relative(dir_).string());
  EXPECT_THAT(writes,
              ::testing::ElementsAre("insert 1 photos/1.png", "insert 7 photos/7.png", "insert 8 photos/8.png"));
  // The temp folder is empty again, so each photo was moved and not copied.
  EXPECT_EQ(filesUnder(dir_ / "photos"), (std::set<std::string>{"1.png", "7.png", "8.png"}));
}

// An id a record already has is refused before anything is filed: that
// record's photo stays its own.
TEST_F(History, AnIdTakenAlreadyIsRefusedAndItsPhotoStays) {
  historySize_ = 10;
  ASSERT_TRUE(save("a"));
  // The content differs from the default "png", which lets the check below tell whether 1.png was
  // overwritten.
  std::string temp = tempPhoto("another photo");
  Measurement again{.ID = 1, .Barcode = "b", .Weight = 1};
  ::testing::internal::CaptureStderr();
  auto refused = measurement::SaveToDatabase(*pool_, *folder_, historySize_, again, temp);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  // This is SQLite's own message for a duplicate key.
  EXPECT_THAT(refused.error().text, ::testing::HasSubstr("UNIQUE constraint failed"));
  std::ifstream in(dir_ / "photos" / "1.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "png");
  EXPECT_TRUE(fs::exists(temp)) << "kept for another try";
  EXPECT_EQ(measurement::Last(*pool_)->Barcode, "a");
}

TEST_F(History, OnlyAPhotoOfTheTemporaryFolderIsTakenAndARefusedSaveChangesNothing) {
  // At a limit of 0 a save that got through would also drop the first record, so wrongful pruning
  // cannot go unnoticed.
  historySize_ = 0;
  ASSERT_TRUE(save("first"));
  std::ofstream(dir_ / "secret") << "keep";
  fs::create_directories(dir_ / "photos" / "temp" / "sub");
  // The link lies in the temp folder but leads out of it. It must be refused, and the link itself
  // must stay.
  fs::create_symlink(dir_ / "secret", dir_ / "photos" / "temp" / "link.png");
  // The ".." parts are kept as written: the path begins with the temp folder yet resolves to the
  // secret file, so comparing the beginning of the path would not be enough.
  std::string outside = (dir_ / "photos" / "temp" / ".." / ".." / "secret").string();
  struct Case {
    std::string temppath;
  } cases[] = {{outside},
               {"../../etc/passwd"},
               {(dir_ / "photos" / "1.png").string()},
               {(dir_ / "photos" / "temp").string()},
               {(dir_ / "photos" / "temp").string() + "/"},
               {(dir_ / "photos" / "temp" / "sub").string()},
               {(dir_ / "photos" / "temp" / "link.png").string()},
               {(dir_ / "photos" / "temp" / "missing.png").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temppath);
    // The same path stands in the record and in the argument, so neither of them may get it
    // accepted.
    Measurement m{.Barcode = "x", .Photo = c.temppath};
    auto saved = measurement::SaveToDatabase(*pool_, *folder_, historySize_, m, c.temppath);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "photo is not a file in the temporary photo folder");
    // Nothing stored, nothing pruned.
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(measurement::Last(*pool_)->Barcode, "first");
  }
  // The refused targets must still be in place, since a move would have taken them away.
  EXPECT_TRUE(fs::exists(dir_ / "secret"));
  EXPECT_TRUE(fs::exists(dir_ / "photos" / "1.png"));
  EXPECT_TRUE(fs::is_directory(dir_ / "photos" / "temp" / "sub"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "photos" / "temp" / "link.png"));
}

TEST_F(History, ARecordKeepsItsOwnPhotoAndPruningRemovesOnlyThat) {
  // A limit of 1 keeps two records, so the two later saves prune exactly ids 1 and 2.
  historySize_ = 1;
  std::ofstream(dir_ / "precious") << "keep";
  ASSERT_TRUE(save("a"));
  ASSERT_TRUE(save("b"));
  std::string own = (dir_ / "photos" / "1.png").string();
  struct Case {
    // The refused paths are a file elsewhere, the temp folder, another record's photo and the
    // photo folder itself.
    std::string photo;
  } refused[] = {{(dir_ / "precious").string()},
                 {(dir_ / "photos" / "temp").string()},
                 {(dir_ / "photos" / "2.png").string()},
                 {(dir_ / "photos").string()}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.photo);
    auto updated = measurement::Update(*pool_, Measurement{.ID = 1, .Barcode = "changed", .Photo = c.photo});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().text, "photo is not the record's own photo");
    // The refusal covers the whole edit: the barcode sent along with the bad photo is not stored
    // either.
    EXPECT_EQ(measurement::GetList(*pool_, "1")->front().Barcode, "a");
  }
  // 1.png belongs to id 1, so it is refused for id 9 and accepted for its owner on the next line.
  EXPECT_FALSE(measurement::Update(*pool_, Measurement{.ID = 9, .Photo = own}));
  ASSERT_TRUE(measurement::Update(*pool_, Measurement{.ID = 1, .Barcode = "same photo", .Photo = own}));
  EXPECT_EQ(measurement::GetList(*pool_, "1")->front().Barcode, "same photo");

  // A row written by an older station may name any file: pruning goes by the id.
  {
    // Direct SQL goes past the check in Update, which would refuse these values.
    SQLite::Database db((dir_ / "station.db").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE mesures SET photo = '" + (dir_ / "photos" / "temp").string() + "' WHERE id = 1");
    db.exec("UPDATE mesures SET photo = '" + (dir_ / "precious").string() + "' WHERE id = 2");
  }
  ASSERT_TRUE(save("c"));
  ASSERT_TRUE(save("d"));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{3, 4}));
  // The photos named after the pruned ids are gone, while the file and the folder named in the
  // photo column remain.
  EXPECT_FALSE(fs::exists(dir_ / "photos" / "1.png"));
  EXPECT_FALSE(fs::exists(dir_ / "photos" / "2.png"));
  EXPECT_TRUE(fs::exists(dir_ / "precious"));
  EXPECT_TRUE(fs::is_directory(dir_ / "photos" / "temp"));
  // One more save shows that the temp folder still works.
  EXPECT_TRUE(save("e"));
}

TEST_F(History, AFailedSaveLeavesNoRowNoPhotoAndPrunesNothing) {
  // Two records fill this limit, so a successful third save would have to prune id 1.
  historySize_ = 1;
  ASSERT_TRUE(save("a"));
  ASSERT_TRUE(save("b"));
  // The next record is id 3: a folder where its photo must go makes the last step fail.
  fs::create_directories(dir_ / "photos" / "3.png");
  std::string temp = tempPhoto("whole photo");
  Measurement m{.Barcode = "c", .Weight = 1};
  ::testing::internal::CaptureStderr();
  auto failed = measurement::SaveToDatabase(*pool_, *folder_, historySize_, m, temp);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text, ::testing::HasSubstr("is a directory"));
  EXPECT_THAT(log, ::testing::HasSubstr("Unable to create file  :"));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2}));
  // The picture is still in the temp folder, ready for another try. The folder named 3.png is not
  // in this set because directories are skipped.
  EXPECT_EQ(filesUnder(dir_ / "photos"),
            (std::set<std::string>{"1.png", "2.png", "temp/" + fs::path(temp).filename().string()}));

  // Once the fault is gone the same photo is filed, once.
  fs::remove(dir_ / "photos" / "3.png");
  auto saved = measurement::SaveToDatabase(*pool_, *folder_, historySize_, m, temp);
  ASSERT_TRUE(saved);
  // The failed try did not use up the id, and only now is record 1 pruned along with its photo.
  EXPECT_EQ(saved->ID, 3u);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(filesUnder(dir_ / "photos"), (std::set<std::string>{"2.png", "3.png"}));
  std::ifstream in(dir_ / "photos" / "3.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "whole photo");
}

TEST_F(History, ASaveMeetingALockedDatabaseStoresNothing) {
  historySize_ = 0;
  ASSERT_TRUE(save("a"));
  std::string temp = tempPhoto();
  SQLite::Database other((dir_ / "station.db").string(), SQLite::OPEN_READWRITE);
  // BEGIN IMMEDIATE takes the write lock at once, so the pool can still read but cannot start a
  // write until the rollback.
  other.exec("BEGIN IMMEDIATE");
  Measurement m{.Barcode = "b"};
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto failed = measurement::SaveToDatabase(*pool_, *folder_, historySize_, m, temp);
  std::string log = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "database is locked");
  EXPECT_THAT(log, ::testing::HasSubstr("Unable to create new item : database is locked"));
  other.exec("ROLLBACK");
  EXPECT_EQ(measurement::Last(*pool_)->Barcode, "a");
  // The photo has not left the temp folder, and the old record was not pruned although the limit
  // is 0.
  EXPECT_EQ(filesUnder(dir_ / "photos"),
            (std::set<std::string>{"1.png", "temp/" + fs::path(temp).filename().string()}));
}

TEST_F(History, TheStartSweepRemovesOnlyLeftoversThatAreRegularFiles) {
  historySize_ = 10;
  ASSERT_TRUE(save("a"));
  ASSERT_TRUE(save("b"));
  fs::path photos = dir_ / "photos";
  std::ofstream(dir_ / "outside.png") << "keep";
  // Among the photos, numbered names without a record go, even with leading zeros or too many
  // digits for an id, and so does the .saving- file. In temp the regular files go whatever their
  // name.
  for (auto name : {"3.png", "007.png", "0.png", "99999999999999999999.png", ".saving-4.png", "notes.txt", "temp/a.png",
                    "temp/.hidden", "temp/b.tmp"})
    std::ofstream(photos / name) << "x";
  // A directory and links with names that would otherwise qualify must survive, as must the file
  // the links point to.
  fs::create_directories(photos / "5.png");
  fs::create_directories(photos / "temp" / "sub");
  fs::create_symlink(dir_ / "outside.png", photos / "6.png");
  fs::create_symlink(dir_ / "outside.png", photos / "temp" / "link.png");

  measurement::SweepPhotos(*pool_, *folder_);
  // 1.png and 2.png stay because their records exist, and notes.txt because it is not named like a
  // photo.
  EXPECT_EQ(filesUnder(photos), (std::set<std::string>{"1.png", "2.png", "6.png", "notes.txt", "temp/link.png"}));
  EXPECT_TRUE(fs::is_directory(photos / "5.png"));
  EXPECT_TRUE(fs::is_directory(photos / "temp" / "sub"));
  EXPECT_TRUE(fs::exists(dir_ / "outside.png"));
}

TEST_F(History, IdsAreSelectedByValue) {
  historySize_ = 100;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(save("b" + std::to_string(i + 1)));
  struct Case {
    std::string id;
    // No value means that the lookup must answer "record not found".
    std::optional<std::string> barcode;
  } cases[] = {
      {"7", "b7"}, {"007", "b7"},    {"+7", "b7"}, {"-7", std::nullopt}, {"abc", std::nullopt},
      {"8", {}},   {"7 ", {}},       {"0x7", {}},  {"7.0", {}},          {"99999999999999999999", {}},
      {"0", {}},   {"1 OR 1=1", {}},
  };
  // The text is read as a whole number: "007" and "+7" both find record 7. A trailing space, a
  // hexadecimal or decimal form, an overflow or extra words match nothing and give the same error
  // as an unknown id.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto list = measurement::GetList(*pool_, c.id);
    if (!c.barcode) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text, "record not found");
      continue;
    }
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().Barcode, *c.barcode);
  }
  // An empty id selects the whole list.
  EXPECT_EQ(measurement::GetList(*pool_, "")->size(), 7u);
}

// Changing a value of a record stored as OK turns its outcome to ERR, even if the edit itself says
// OK. For example, weight 10 to 11 gives ERR in the row and in the reply, while sending weight 10
// again leaves OK in the row and an empty outcome in the reply.
TEST_F(History, AnEditOfWhatTheErpTookMarksItForDeliveryAgainInTheSameWrite) {
  historySize_ = 100;
  struct Case {
    const char* what;
    std::string stored;  // the delivery outcome before the edit
    Measurement edit;    // its id is set below
    std::string after;   // the stored outcome after
    std::string reply;   // the outcome the edit answers with
  } cases[] = {
      {"a delivered record's new barcode", "OK", {.Barcode = "new"}, "ERR", "ERR"},
      {"a delivered record's new weight", "OK", {.Weight = 11}, "ERR", "ERR"},
      {"the same values again", "OK", {.Barcode = "a", .Weight = 10}, "OK", ""},
      {"a delivered record asked to say OK", "OK", {.Barcode = "new", .IntegrationCompleted = "OK"}, "ERR", "ERR"},
      {"only the outcome", "OK", {.IntegrationCompleted = "ERR"}, "ERR", "ERR"},
      {"a failed record goes anyway", "ERR", {.Barcode = "new"}, "ERR", ""},
      {"a record never meant for the ERP", "", {.Barcode = "new"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on a record of its own, saved with barcode "a" and weight 10, the values the
    // edits are compared with.
    auto saved = save("a");
    ASSERT_TRUE(saved);
    // Stored without an outcome; an empty one writes nothing.
    ASSERT_TRUE(measurement::Update(*pool_, Measurement{.ID = saved->ID, .IntegrationCompleted = c.stored}));
    // The case is const and its id is known only after the save, so the edit is completed in a
    // copy.
    Measurement edit = c.edit;
    edit.ID = saved->ID;
    auto updated = measurement::Update(*pool_, edit);
    ASSERT_TRUE(updated) << updated.error().text;
    EXPECT_EQ(updated->IntegrationCompleted, c.reply);
    EXPECT_EQ(measurement::GetList(*pool_, std::to_string(saved->ID))->front().IntegrationCompleted, c.after);
  }
}

TEST_F(History, UpdateDeleteAndLast) {
  historySize_ = 100;
  // On an empty store Last reports an error, the last id is 0, and the full list succeeds with no
  // entries.
  EXPECT_EQ(measurement::Last(*pool_).error().text, "record not found");
  EXPECT_EQ(measurement::GetLastMeasureId(*pool_), 0u);
  EXPECT_TRUE(measurement::GetList(*pool_, "")->empty());
  ASSERT_TRUE(save("a"));
  ASSERT_TRUE(save("b"));

  // An edit that carries nothing but an id succeeds and changes nothing.
  auto only = measurement::Update(*pool_, Measurement{.ID = 1});
  ASSERT_TRUE(only);
  EXPECT_EQ(only->ID, 1u);
  EXPECT_EQ(measurement::GetList(*pool_, "1")->front().Barcode, "a");
  ASSERT_TRUE(measurement::Update(*pool_, Measurement{.ID = 1, .Barcode = "X1"}));
  EXPECT_EQ(measurement::GetList(*pool_, "1")->front().Barcode, "X1");
  // Empty and zero fields of an edit are not written, so the weight of 10 survives the change of
  // barcode.
  EXPECT_EQ(measurement::GetList(*pool_, "1")->front().Weight, 10);
  // Without an id there is no row to aim at and the edit is refused. An id that no record has is
  // accepted on the next line, whereas Delete reports an error for it.
  EXPECT_EQ(measurement::Update(*pool_, Measurement{.Barcode = "Y"}).error().text, "WHERE conditions required");
  EXPECT_TRUE(measurement::Update(*pool_, Measurement{.ID = 99, .Barcode = "Y"}));

  EXPECT_EQ(measurement::Delete(*pool_, "").error().text, "ID is empty");
  EXPECT_TRUE(measurement::Delete(*pool_, "2"));
  EXPECT_EQ(measurement::Delete(*pool_, "2").error().text, "No row affected");
  EXPECT_EQ(measurement::Delete(*pool_, "abc").error().text, "No row affected");
  EXPECT_TRUE(fs::exists(dir_ / "photos" / "2.png"));  // a deleted record's photo stays
  EXPECT_EQ(measurement::GetLastMeasureId(*pool_), 1u);
}

TEST_F(History, ConcurrentSavesNeverBreakTheBound) {
  historySize_ = 5;
  std::vector<std::jthread> savers;
  for (int t = 0; t < 4; ++t)
    savers.emplace_back([this] {
      for (int i = 0; i < 15; ++i) (void)save("c");
    });
  // Destroying a jthread joins it, so clearing the vector waits for all savers before the counts
  // are read.
  savers.clear();
  // A limit of 5 leaves six records, and four threads with fifteen saves each bring the last id to
  // 60.
  EXPECT_EQ(measurement::AmountOfRecords(*pool_), 6);
  EXPECT_EQ(measurement::GetLastMeasureId(*pool_), 60u);
}

TEST(MeasureCsv, RowsFollowTheHeaderWithStandardQuoting) {
  std::string out;
  record::AppendCsvHeader<Measurement>(out);
  // Unlike JSON, a row has all its columns, with zeros written out. A comma, a quote, a line break
  // or a leading space puts a value in quotes, and inner quotes are doubled.
  record::AppendCsvRow(out, Measurement{.ID = 3, .Barcode = "a,b", .MeasureTime = "t", .Weight = 1250, .Photo = " p"});
  record::AppendCsvRow(out, Measurement{.Barcode = "say \"hi\"\nthere", .IntegrationCompleted = "OK"});
  EXPECT_EQ(out,
            "state,error,uid,barcode,time,weight,length,height,width,photo,deliveredto1c\n"
            ",,3,\"a,b\",t,1250,0,0,0,\" p\",\n"
            ",,0,\"say \"\"hi\"\"\nthere\",,0,0,0,0,,OK\n");
}

// The whole list is written straight from the stored columns: the same text
// as each record read and then written, NULL columns and quoting included.
TEST(MeasureCsv, TheListFromTheStoreIsTheRowsOfItsRecords) {
  auto path = scratch::DatabasePath("csvlist");
  auto pool = scratch::OpenDatabase(path);
  // The records name no id, so they receive 1 to 4 in this order. Their texts try out commas,
  // quotes, a leading space and a line break.
  std::vector<Measurement> stored = {
      {.Barcode = "4600000000017",
       .MeasureTime = "2026-12-15 10:20:30",
       .Weight = 1250,
       .Long = 300,
       .Height = 200,
       .Width = 100,
       .Photo = "/photos/1.png",
       .IntegrationCompleted = "OK"},
      {.Barcode = "a,\"b\"", .MeasureTime = " t", .Weight = -5, .Long = -1, .IntegrationCompleted = "ERR"},
      {.Barcode = "=1+2", .MeasureTime = "\\.", .Photo = "two\nlines"},
      {.Barcode = "no delivery column"},
  };
  for (auto& m : stored) ASSERT_TRUE(db::Create(*pool, m));
  // The return value is the number of changed rows, so 1 confirms that the NULLs really went into
  // record 4.
  ASSERT_EQ(
      pool->Acquire()->database.exec("UPDATE mesures SET integration_complited = NULL, weight = NULL WHERE id = 4"), 1);

  // The expected text is built the long way, from records read back out of the store.
  std::string want;
  record::AppendCsvHeader<Measurement>(want);
  auto records = db::FindAll<Measurement>(*pool);
  ASSERT_TRUE(records);
  for (const auto& m : *records) record::AppendCsvRow(want, m);
  std::string got;
  ASSERT_TRUE(measurement::AppendCsvList(*pool, 100, got));
  EXPECT_EQ(got, want);
  // A NULL weight reads as 0 and a NULL outcome as empty text.
  EXPECT_THAT(got, ::testing::HasSubstr(",,4,no delivery column,,0,0,0,0,,\n"));

  // The pool is closed before its file is deleted.
  pool.reset();
  std::filesystem::remove(path);
}

}  // namespace
