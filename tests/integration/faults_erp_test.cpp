// The ERP failing, through the real binary: gone, taking connections it never
// serves, serving them without a word, answering 500 or garbage. Whatever it
// does, each parcel is stored as not delivered ("ERR") and reported, the
// readings go on, and once the ERP behaves again the next parcel reaches it.

#include "erpstation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::AnyOf;

using erpstation::kEmpty;
using erpstation::kParcel;
using erpstation::Message;

class ErpFaults : public erpstation::ErpStation {
 protected:
  void SetUp() override { StartStation(1); }
};

TEST_F(ErpFaults, EveryParcelIsStoredAndReportedAsNotDeliveredAndTheStationRecoversWhenTheErpIsBack) {
  struct Case {
    const char* name;
    std::function<void(erpserver::FixedPort&)> fault;
  } cases[] = {
      {"down", [](erpserver::FixedPort& e) { e.Gone(); }},
      {"never accepting", [](erpserver::FixedPort& e) { ASSERT_TRUE(e.NeverAccept()); }},
      {"accepting and never answering",
       [](erpserver::FixedPort& e) { e.Serving().Answer({.body = erpserver::SoapReply("OK"), .delay = 10min}); }},
      {"answering 500",
       [](erpserver::FixedPort& e) { e.Serving().Answer({.status = 500, .reason = "Internal Server Error"}); }},
      {"answering garbage",
       [](erpserver::FixedPort& e) { e.Serving().Answer({.body = std::string("\x00\xff<<not xml", 11)}); }},
      {"closing without an answer", [](erpserver::FixedPort& e) { e.Serving().Answer({.drop = true}); }},
  };
  const Message idle{.state = "idle"};
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(erp_);
    ++id;
    // A failure at once is told with the message; a post the ERP holds is not
    // waited for, and the message goes without its outcome.
    auto first = reading(kParcel);
    EXPECT_EQ(first.state, "measure") << st_.Log();
    EXPECT_EQ(first.id, id);
    EXPECT_THAT(first.delivered, AnyOf("ERR", ""));
    // The same parcel still lying there is told again; it is not posted again.
    auto again = reading(kParcel);
    EXPECT_EQ(again.state, "measure");
    EXPECT_EQ(again.id, id);
    EXPECT_THAT(again.delivered, AnyOf("ERR", ""));
    EXPECT_EQ(reading(kEmpty), idle);
    EXPECT_EQ(count(), id);
    EXPECT_EQ(delivered(id), "ERR") << "kept for a later post";
    EXPECT_TRUE(fs::exists(st_.Path("photos/" + std::to_string(id) + ".png")));

    erp_.Serve();
    ++id;
    auto back = reading(kParcel);
    EXPECT_EQ(back.state, "measure") << st_.Log();
    EXPECT_EQ(back.id, id);
    EXPECT_THAT(back.delivered, AnyOf("OK", ""));
    EXPECT_EQ(reading(kEmpty), idle);
    EXPECT_EQ(count(), id);
    EXPECT_TRUE(fixture::Eventually([&] { return delivered(id) == "OK"; }, 20s)) << st_.Log();
  }
  EXPECT_TRUE(st_.Running());
}

}  // namespace
