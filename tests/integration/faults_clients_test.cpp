// The station's own clients failing, through the real binary: a front end that
// stops reading while parcels flow, and the barcode scanner unplugged while it
// is sending a code. The station goes on measuring and storing, the other
// front ends miss nothing, and it picks the scanner up again by itself.

#include "fixture.h"
#include "scanner.h"
#include "testcore.h"
#include "wsclient.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::Eventually;
using fixture::Station;
using fixture::TestCore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kParcel = R"({"X":100,"Y":300,"Z":200,"W":1500})";
constexpr const char* kEmpty = R"({"MEASURE_ERROR_EMPTY_W":true})";

struct Message {
  std::string state;
  std::string error;
  std::int64_t id = 0;
  std::string barcode;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Message& m) {
  return os << m.state << " " << m.error << " " << m.id << " " << m.barcode;
}

const Message kIdle{"idle"};

Message decode(const std::optional<std::string>& got) {
  if (!got) return {"none"};
  auto o = boost::json::parse(*got).as_object();
  Message m{std::string(o["state"].as_string())};
  if (o.contains("error")) m.error = o["error"].as_string();
  if (o.contains("id")) m.id = o["id"].as_int64();
  if (o.contains("barcode")) m.barcode = o["barcode"].as_string();
  return m;
}

class ClientFaults : public ::testing::Test {
 protected:
  void start(bool scannerInUse) {
    // Room for every parcel of the test: none is pruned from the history.
    auto at = st_.appConfig.find("MesurementHistorySize = 100\n");
    ASSERT_NE(at, std::string::npos);
    st_.appConfig.replace(at, 27, "MesurementHistorySize = 1000");
    ASSERT_TRUE(st_.Start()) << st_.Log();
    if (scannerInUse) return;
    ASSERT_TRUE(st_.SetScannerInUse(false));
  }

  // Writes a reading as the core does and waits until the station has taken it.
  void reading(const char* json) {
    TestCore::WriteAtomically(st_.Path("core/photo.png"), TestCore::Photo());
    core_.WriteAutomeasure(json);
    ASSERT_TRUE(Eventually([&] { return !fs::exists(st_.Path("core/automesure.json")); }, 30s)) << st_.Log();
  }

  // The stored records, oldest first: id, barcode, and whether its photo is there.
  std::vector<std::string> stored() const {
    SQLite::Database db(st_.Path("station.db").string());
    SQLite::Statement q(db, "SELECT `id`, `barcode`, `photo` FROM `mesures` ORDER BY `id`");
    std::vector<std::string> out;
    while (q.executeStep()) {
      std::string row = q.getColumn(0).getString() + " " + q.getColumn(1).getString();
      if (!fs::is_regular_file(q.getColumn(2).getString())) row += " without its photo";
      out.push_back(row);
    }
    return out;
  }

  Station st_;
  TestCore core_{st_.Path("core")};
};

TEST_F(ClientFaults, AFrontEndThatStopsReadingCostsTheOthersNothingAndIsDropped) {
  start(false);
  wsclient::Client early(st_.port());
  // Never read: with a small receive buffer, what is sent to it piles up at the station.
  wsclient::Client stalled(st_.port(), "/ws/notifier", 4096);
  ASSERT_TRUE(st_.WaitForLog("New connection, current connection pull has: 1 clients")) << st_.Log();
  std::unique_ptr<wsclient::Client> late;

  // Parcels come and go until the station has given up the stalled client,
  // and a few more after that.
  std::int64_t parcels = 0;
  int afterDrop = -1;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (afterDrop < 3 && std::chrono::steady_clock::now() < deadline) {
    ++parcels;
    SCOPED_TRACE(parcels);
    const Message measured{"measure", "", parcels, "0000000000000"};
    for (const auto& [json, expected] : {std::pair{kParcel, measured}, std::pair{kEmpty, kIdle}}) {
      reading(json);
      // The first reading waits out the core's start-up time.
      EXPECT_EQ(decode(early.Read(20s)), expected) << st_.Log();
      if (late) {
        EXPECT_EQ(decode(late->Read(20s)), expected);
      }
    }
    if (parcels == 3) {
      // A newcomer after the stalled client is told the latest state at once.
      late = std::make_unique<wsclient::Client>(st_.port());
      EXPECT_EQ(decode(late->Read()), kIdle);
    }
    if (afterDrop >= 0) ++afterDrop;
    if (afterDrop < 0 && st_.Log().find("Client disconnected from websocket") != std::string::npos) afterDrop = 0;
  }
  ASSERT_GE(afterDrop, 0) << "the stalled client was never dropped\n" << st_.Log();
  EXPECT_THAT(st_.Log(), HasSubstr("current connection pull has: 2 clients"));
  EXPECT_TRUE(stalled.EndsWithin(10s)) << "what it was sent ends with the connection closed";

  std::vector<std::string> rows = stored();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(parcels));
  for (std::int64_t i = 1; i <= parcels; ++i) EXPECT_EQ(rows[i - 1], std::to_string(i) + " 0000000000000");
  EXPECT_TRUE(st_.Running());
}

TEST_F(ClientFaults, TheScannerUnpluggedMidCodeIsReportedPickedUpAgainAndNoParcelIsLost) {
  fixture::Scanner scanner(st_.Path("scanner"));
  start(true);
  wsclient::Client ws(st_.port());
  auto next = [&](const char* json) {
    reading(json);
    return decode(ws.Read(20s));
  };
  auto scan = [&](std::string_view code, std::string_view hex) {
    scanner.Scan(code);
    ASSERT_TRUE(st_.WaitForLog("Scanner: read data:  " + std::string(hex) + "\n")) << st_.Log();
  };

  scan("4600000000017\r", "343630303030303030303031370d");
  EXPECT_EQ(next(kParcel), (Message{"measure", "", 1, "4600000000017"})) << st_.Log();
  EXPECT_EQ(next(kEmpty), kIdle);

  // The next code is half sent when the scanner goes.
  scan("460000", "343630303030");
  scanner.Unplug();
  ASSERT_TRUE(st_.WaitForLog("Scanner: read data error: ")) << st_.Log();
  ASSERT_TRUE(st_.WaitForLog("Unable open port :")) << "reopening is tried while it is away\n" << st_.Log();
  // Reported whatever lies on the platform, and nothing is stored meanwhile.
  const Message noScanner{"server_error", "no_scanner"};
  EXPECT_EQ(next(kParcel), noScanner);
  EXPECT_EQ(next(kEmpty), noScanner);

  // Plugged in again, it is opened by itself within the retry pause. The piece
  // of a code is no code: the parcel waits for its scan instead of being
  // stored under it.
  scanner.Plug();
  Message m;
  ASSERT_TRUE(Eventually(
      [&] {
        m = next(kParcel);
        return m != noScanner;
      },
      15s))
      << st_.Log();
  EXPECT_EQ(m, (Message{"measure_error", "barcode"}));
  scan("4600000000024\r", "343630303030303030303032340d");
  EXPECT_EQ(next(kParcel), (Message{"measure", "", 2, "4600000000024"})) << st_.Log();
  EXPECT_EQ(next(kParcel), (Message{"measure", "", 2, "4600000000024"})) << "the same parcel, stored once";
  EXPECT_EQ(next(kEmpty), kIdle);

  EXPECT_THAT(stored(), ElementsAre("1 4600000000017", "2 4600000000024"));
  EXPECT_TRUE(st_.Running());
}

}  // namespace
