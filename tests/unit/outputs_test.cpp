// The parcel figures and the outbox: billable weight against worked examples
// for each preset divisor, repeated barcodes inside and outside the window,
// what the outbox owes each sink and when, and a sink's courier that keeps id
// order through a receiver's outage.

#include "domain/outputs/outputs.h"
#include "domain/measurement/database.h"
#include "domain/outputs/billable.h"
#include "domain/outputs/outbox.h"
#include "domain/outputs/rules.h"
#include "domain/outputs/seal.h"
#include "domain/photo/folder.h"
#include "scratchdb.h"
#include "store/db/store.h"
#include "tasks/delivery/sink.h"
#include "tasks/delivery/webhook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using measurement::Measurement;
using ::testing::ElementsAre;

TEST(Billable, WorkedExamplesForEachPresetDivisor) {
  struct Case {
    std::int64_t weight, length, width, height, divisor;
    std::int64_t volumetric, billable;
  } cases[] = {
      // 40 × 30 × 20 cm = 24000 cm³.
      {3000, 400, 300, 200, 4000, 6000, 6000},
      {3000, 400, 300, 200, 5000, 4800, 4800},
      {3000, 400, 300, 200, 6000, 4000, 4000},
      // A dense parcel bills its actual weight.
      {7500, 400, 300, 200, 5000, 4800, 7500},
      // 10.1 × 10.1 × 10.1 cm = 1030.301 cm³: part of a gram rounds up.
      {100, 101, 101, 101, 4000, 258, 258},
      {100, 101, 101, 101, 5000, 207, 207},
      {100, 101, 101, 101, 6000, 172, 172},
      // A custom divisor.
      {100, 1000, 1000, 1000, 1000, 1000000, 1000000},
      // No size, no volumetric weight.
      {900, 0, 300, 200, 5000, 0, 900},
      {900, -5, 300, 200, 5000, 0, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << "x" << c.width << "x" << c.height << " / " << c.divisor);
    auto b = outputs::Bill(c.weight, c.length, c.width, c.height, c.divisor);
    EXPECT_EQ(b.volumetric, c.volumetric);
    EXPECT_EQ(b.billable, c.billable);
  }
}

TEST(Webhook, TheSignatureIsHmacSha256InHex) {
  // RFC 4231, test case 2, and 6: a key longer than the hash's block.
  EXPECT_EQ(delivery::SignatureOf("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(delivery::SignatureOf(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Seal, SecretsOpenOnlyUnderTheirKeyAndTheKeyFileIsTheOwnersAlone) {
  auto path = std::filesystem::temp_directory_path() / ("seal-" + std::to_string(::getpid()) + ".key");
  std::filesystem::remove(path);
  auto key = outputs::LoadOrMakeKey(path.string()).value();
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(outputs::LoadOrMakeKey(path.string()).value(), key) << "made once, then read";

  auto sealed = outputs::Seal(key, "hook-k3y");
  EXPECT_TRUE(sealed.starts_with("sealed:"));
  EXPECT_EQ(sealed.find("hook-k3y"), std::string::npos);
  EXPECT_NE(outputs::Seal(key, "hook-k3y"), sealed) << "a fresh nonce each time";
  EXPECT_EQ(outputs::Unseal(key, sealed).value(), "hook-k3y");
  EXPECT_EQ(outputs::Seal(key, ""), "");
  EXPECT_EQ(outputs::Unseal(key, "").value(), "");

  std::string other(key.size(), 'x');
  std::string damaged = sealed;
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  for (auto [k, text] : {std::pair<std::string, std::string>{other, sealed}, {key, damaged}, {key, "hook-k3y"}}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(outputs::Unseal(k, text).has_value());
  }
  std::filesystem::remove(path);
}

class Outbox : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch::DatabasePath("outbox");
    pool_ = scratch::OpenDatabase(path_);
  }
  void TearDown() override {
    pool_.reset();
    std::filesystem::remove(path_);
  }

  void enable(bool webhook, bool mqtt) {
    outputs::Outputs o{.WebhookEnabled = webhook, .MqttEnabled = mqtt};
    ASSERT_TRUE(db::Save(*pool_, o).has_value());
  }
  void rules(std::int64_t divisor, std::int64_t window) {
    outputs::ParcelRules r{.VolumetricDivisor = divisor, .RepeatWindow = window};
    ASSERT_TRUE(db::Save(*pool_, r).has_value());
  }
  std::uint64_t store(std::string_view delivered, std::string barcode = "4600000000001") {
    Measurement m{.Barcode = std::move(barcode), .Weight = 1500, .IntegrationCompleted = std::string(delivered)};
    EXPECT_TRUE(db::Create(*pool_, m).has_value());
    return m.ID;
  }
  std::vector<std::uint64_t> owed(std::string_view sink) {
    std::vector<std::uint64_t> ids;
    std::set<std::uint64_t> seen;
    // Paying each in turn shows the order and empties the debt.
    while (auto d = outputs::NextDebt(*pool_, sink).value()) {
      if (!seen.insert(d->record).second) break;
      ids.push_back(d->record);
      EXPECT_TRUE(outputs::Paid(*pool_, sink, *d).has_value());
    }
    return ids;
  }

  std::filesystem::path path_;
  std::unique_ptr<db::Pool> pool_;
};

TEST_F(Outbox, TheOutboxOwesWhatIsStoredToDeliverToEachSinkEnabledThen) {
  auto before = store("ERR");
  enable(true, false);
  auto a = store("ERR");
  auto never = store("");  // stored through the REST interface: not delivered
  enable(true, true);
  auto b = store("ERR");
  EXPECT_NE(never, 0u);
  EXPECT_THAT(owed("webhook"), ElementsAre(a, b));
  EXPECT_THAT(owed("mqtt"), ElementsAre(b));
  EXPECT_THAT(owed("webhook"), ::testing::IsEmpty());
  EXPECT_NE(before, 0u);
}

TEST_F(Outbox, FailuresCountAsFailedAResendIsOwedAgainAndADeleteForgets) {
  enable(true, false);
  auto a = store("ERR");
  auto b = store("ERR");
  auto first = outputs::NextDebt(*pool_, "webhook").value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->record, a);
  ASSERT_TRUE(outputs::Unpaid(*pool_, "webhook", a, 0).has_value());
  auto counts = outputs::CountOwed(*pool_, "webhook").value();
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.unsent, 1);

  // Owed again while its try is under way: the try's success leaves it owed.
  auto again = outputs::NextDebt(*pool_, "webhook").value();
  EXPECT_TRUE(outputs::OweAgain(*pool_, "webhook", a).value());
  ASSERT_TRUE(outputs::Paid(*pool_, "webhook", *again).has_value());
  EXPECT_THAT(owed("webhook"), ElementsAre(a, b));

  EXPECT_FALSE(outputs::OweAgain(*pool_, "webhook", 999).value());
  EXPECT_TRUE(outputs::OweAgain(*pool_, "webhook", b).value());
  ASSERT_TRUE(db::DeleteById<Measurement>(*pool_, b).has_value());
  EXPECT_EQ(outputs::NextDebt(*pool_, "webhook").value(), std::nullopt);
}

TEST_F(Outbox, TheErpsFailedAreThoseAPostOfFailed) {
  auto never = store("ERR");
  auto failed = store("ERR");
  auto ok = store("OK");
  ASSERT_TRUE(outputs::NoteErpPost(*pool_, failed, false).has_value());
  ASSERT_TRUE(outputs::NoteErpPost(*pool_, ok, true).has_value());
  auto counts = outputs::CountErpOwed(*pool_).value();
  EXPECT_EQ(counts.failed, 1);
  EXPECT_EQ(counts.unsent, 1);
  EXPECT_NE(never, 0u);
}

TEST_F(Outbox, ARepeatIsTheLatestEarlierRecordOfTheBarcodeWithinTheWindow) {
  photo::PhotoFolder photos((std::filesystem::temp_directory_path() / path_.stem()).string());
  rules(5000, 10);
  auto save = [&](std::string barcode) {
    Measurement m{.Barcode = std::move(barcode), .Weight = 1500, .Long = 300, .Height = 200, .Width = 100};
    auto saved = measurement::SaveToDatabase(*pool_, photos, 100, m, "");
    EXPECT_TRUE(saved.has_value());
    return *saved;
  };
  auto first = save("A1");
  EXPECT_EQ(first.RepeatOf, 0u);
  EXPECT_EQ(first.VolumetricWeight, 1200);
  EXPECT_EQ(first.BillableWeight, 1500);
  auto other = save("B2");
  EXPECT_EQ(other.RepeatOf, 0u);
  auto second = save("A1");
  EXPECT_EQ(second.RepeatOf, first.ID);
  auto third = save("A1");
  EXPECT_EQ(third.RepeatOf, second.ID);
  EXPECT_EQ(db::Find<Measurement>(*pool_, third.ID)->RepeatOf, second.ID);

  // Outside the window: the earlier records were stored 11 minutes ago.
  ASSERT_TRUE(db::Execute(*pool_->Acquire(), "UPDATE `mesures` SET `stored_at` = `stored_at` - 660", {}).has_value());
  EXPECT_EQ(save("A1").RepeatOf, 0u);
  // A window of 0 looks for none; the divisor then in force is kept with the record.
  rules(4000, 0);
  auto off = save("A1");
  EXPECT_EQ(off.RepeatOf, 0u);
  EXPECT_EQ(off.VolumetricWeight, 1500);
  // Without a barcode there is nothing to repeat.
  EXPECT_EQ(save("").RepeatOf, 0u);
  std::filesystem::remove_all(photos.Path());
}

// A receiver that fails while told to, and records what it took.
class Receiver {
 public:
  errors::Status Take(const Measurement& m) {
    std::lock_guard lock(mu_);
    tries_.push_back(m.ID);
    if (down_) return errors::Fail("503 Service Unavailable");
    taken_.push_back(m.ID);
    return {};
  }
  void Down(bool down) {
    std::lock_guard lock(mu_);
    down_ = down;
  }
  std::vector<std::uint64_t> Taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }
  std::size_t Tries() {
    std::lock_guard lock(mu_);
    return tries_.size();
  }

 private:
  std::mutex mu_;
  bool down_ = false;
  std::vector<std::uint64_t> tries_, taken_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST_F(Outbox, ASinkKeepsIdOrderThroughAnOutageAndTellsItsState) {
  enable(true, false);
  settings::Timings timings;
  timings.redeliveryFirst = 20ms;
  timings.redeliveryMax = 40ms;
  Receiver receiver;
  receiver.Down(true);
  delivery::Sink sink(
      *pool_, "webhook", timings, [] { return true; },
      [&](const Measurement& m, std::stop_token) { return receiver.Take(m); });
  auto a = store("ERR");
  auto b = store("ERR");
  sink.Start();
  ASSERT_TRUE(eventually([&] { return receiver.Tries() >= 3; }));
  auto report = sink.Latest();
  EXPECT_TRUE(report.failing);
  auto since = report.failingSince;
  ASSERT_TRUE(eventually([&] { return receiver.Tries() >= 5; }));
  // The outage began with its first failure.
  EXPECT_EQ(sink.Latest().failingSince, since);

  auto c = store("ERR");
  receiver.Down(false);
  ASSERT_TRUE(eventually([&] { return receiver.Taken().size() >= 3; }));
  sink.Stop();
  EXPECT_THAT(receiver.Taken(), ElementsAre(a, b, c));
  EXPECT_FALSE(sink.Latest().failing);
  EXPECT_EQ(outputs::CountOwed(*pool_, "webhook").value().failed, 0);
}

}  // namespace
