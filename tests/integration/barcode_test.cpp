// Barcodes through the real binary, the scanner on a pseudo-terminal: a code
// belongs to the parcel whose reading took it. A code scanned for the next
// parcel while one is being stored stays for the next, and the code of a
// parcel that could not be stored never passes to another.

#include "fixture.h"
#include "messages.h"
#include "readings.h"
#include "scanner.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using fixture::Station;
using fixture::TestCore;
using namespace std::chrono_literals;

using fixture::kEmpty;
using fixture::kParcel;
using fixture::Message;

class Barcodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st_.Start()) << st_.Log();
    ASSERT_TRUE(st_.WaitForLog("Scanner: opening com port")) << st_.Log();
    ws_ = std::make_unique<wsclient::Client>(st_.port());
  }

  // Scans code and waits until the station has read it.
  void scan(const std::string& code, const std::string& hex) {
    scanner_.Scan(code + "\r");
    ASSERT_TRUE(st_.WaitForLog("Scanner: read data:  " + hex + "0d")) << st_.Log();
  }

  void write(std::string_view json) const {
    TestCore::WriteAtomically(st_.Path("core/photo.png"), TestCore::Photo());
    TestCore::WriteAtomically(st_.Path("core/automesure.json"), std::string(json));
  }

  Message next() { return fixture::ParseMessage(ws_->Read(30s)); }
  // The message of a stored measurement, past the ones that say it waits.
  Message stored() {
    Message m = next();
    while (!m.waiting.empty()) m = next();
    return m;
  }
  Message reading(std::string_view json) {
    write(json);
    return next();
  }

  long long count() const {
    SQLite::Database db(st_.Path("station.db").string());
    return db.execAndGet("SELECT count(*) FROM mesures").getInt64();
  }

  Station st_;
  fixture::Scanner scanner_{st_.Path("scanner")};
  std::unique_ptr<wsclient::Client> ws_;
};

TEST_F(Barcodes, ACodeScannedWhileAParcelIsBeingStoredStaysForTheNextParcel) {
  scan("111", "313131");
  {
    // The first parcel's save is held up by another writer.
    SQLite::Database other(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    write(kParcel);
    // Its photo is copied once its reading, with its code, is taken.
    ASSERT_TRUE(fixture::Eventually([&] { return !fs::is_empty(st_.Path("photos/temp")); }, 30s)) << st_.Log();
    scan("222", "323232");
    other.exec("ROLLBACK");
  }
  Message first = stored();
  EXPECT_EQ(first.state, "measure") << st_.Log();
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.barcode, "111");
  EXPECT_EQ(reading(kEmpty).state, "idle");

  Message second = reading(kParcel);
  while (!second.waiting.empty()) second = next();
  EXPECT_EQ(second.state, "measure") << second.error;
  EXPECT_EQ(second.id, 2);
  EXPECT_EQ(second.barcode, "222");
  EXPECT_EQ(count(), 2);
}

TEST_F(Barcodes, TheCodeOfAParcelThatCouldNotBeStoredNeverPassesToAnother) {
  // The next record's photo cannot be filed: a folder holds its name.
  fs::create_directories(st_.Path("photos/1.png"));
  scan("111", "313131");
  Message failed = reading(kParcel);
  EXPECT_EQ(failed.state, "server_error");
  EXPECT_EQ(failed.error, "backend_fail");
  // Another parcel put on without the platform reading empty in between, and
  // one after it did: neither is taken under the failed parcel's code.
  fs::remove(st_.Path("photos/1.png"));
  for (std::string_view between : {"", "an empty platform"}) {
    SCOPED_TRACE(between);
    if (!between.empty()) {
      EXPECT_EQ(reading(kEmpty).state, "idle");
    }
    Message unscanned = reading(kParcel);
    EXPECT_EQ(unscanned.state, "measure_error");
    EXPECT_EQ(unscanned.error, "barcode");
  }
  EXPECT_EQ(count(), 0);

  scan("222", "323232");
  Message m = reading(kParcel);
  while (!m.waiting.empty()) m = next();
  EXPECT_EQ(m.state, "measure");
  EXPECT_EQ(m.id, 1);
  EXPECT_EQ(m.barcode, "222");
  EXPECT_EQ(count(), 1);
}

}  // namespace
