// The courier that takes measurements to the ERP, in-process with a stand-in
// post and pauses of milliseconds: oldest first, a refusal passing over to the
// later records, a pause that grows while the ERP is gone and shrinks with
// its first success, and a stop that cancels the post in hand.

#include "domain/measurement/undelivered.h"
#include "domain/migration/migration.h"
#include "scratchdb.h"
#include "store/db/open.h"
#include "store/db/store.h"
#include "tasks/delivery/backoff.h"
#include "tasks/delivery/courier.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using erp::Delivery;
using Kind = erp::Delivery::Kind;
using Clock = std::chrono::steady_clock;
using measurement::Measurement;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(Backoff, DoublesUpToItsBoundAndGoesBackToTheFirst) {
  delivery::Backoff b{.first = 30s, .max = std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> got;
  for (int i = 0; i < 10; ++i) got.push_back(b.Next());
  using std::chrono::minutes;
  using std::chrono::seconds;
  EXPECT_THAT(got, ::testing::ElementsAre(seconds(30), minutes(1), minutes(2), minutes(4), minutes(8), minutes(16),
                                          minutes(32), minutes(60), minutes(60), minutes(60)));
  b.Reset();
  EXPECT_EQ(b.Next(), 30s);
  EXPECT_EQ(b.Next(), 60s);
}

// A stand-in ERP: answers each post as the test says for its record, and
// keeps when each post came.
class Erp {
 public:
  struct Call {
    std::uint64_t id;
    Clock::time_point at;
  };

  // Answers every post with k from now on, the one held included.
  void Answer(Kind k) {
    {
      std::lock_guard lock(mu_);
      answer_ = k;
      hang_ = false;
    }
    changed_.notify_all();
  }
  void AnswerFor(std::uint64_t id, Kind k) {
    std::lock_guard lock(mu_);
    perRecord_[id] = k;
  }
  // Posts hang until the courier's stop cancels them or Answer releases them.
  void Hang() {
    std::lock_guard lock(mu_);
    hang_ = true;
  }

  Delivery Post(Measurement& m, const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    calls_.push_back({m.ID, Clock::now()});
    changed_.notify_all();
    if (hang_) {
      changed_.wait(lock, stop, [&] { return !hang_; });
      if (stop.stop_requested()) return {.kind = Kind::Cancelled, .error = "cancelled"};
    }
    auto it = perRecord_.find(m.ID);
    Kind k = it != perRecord_.end() ? it->second : answer_;
    m.IntegrationCompleted = k == Kind::Accepted ? "OK" : "ERR";
    return {.kind = k, .error = k == Kind::Accepted ? "" : "no"};
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::uint64_t> Ids() {
    std::vector<std::uint64_t> out;
    for (const auto& c : Calls()) out.push_back(c.id);
    return out;
  }
  bool WaitCalls(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  Kind answer_ = Kind::Accepted;
  std::map<std::uint64_t, Kind> perRecord_;
  bool hang_ = false;
  std::vector<Call> calls_;
};

class Courier : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch::DatabasePath("delivery");
    pool_ = scratch::OpenDatabase(path_);
    timings_.redeliveryFirst = 40ms;
    timings_.redeliveryMax = 160ms;
  }
  void TearDown() override {
    courier_.reset();
    pool_.reset();
    std::filesystem::remove(path_);
  }

  std::uint64_t store(std::string_view delivered, std::string_view barcode = "4600000000001") {
    Measurement m{.Barcode = std::string(barcode), .Weight = 1500, .IntegrationCompleted = std::string(delivered)};
    EXPECT_TRUE(db::Create(*pool_, m).has_value());
    return m.ID;
  }
  std::string column(std::uint64_t id) {
    auto m = db::Find<Measurement>(*pool_, id);
    return m ? m->IntegrationCompleted : "(gone)";
  }
  void start() {
    courier_ = std::make_unique<delivery::Courier>(
        *pool_, timings_, [this](Measurement& m, std::stop_token stop) { return erp_.Post(m, stop); });
    courier_->Start();
  }
  std::uint64_t posts(const char* outcome) {
    for (const auto& [labels, n] : courier_->Posts().Read())
      if (labels == std::vector<std::string>{outcome}) return n;
    return 0;
  }

  std::filesystem::path path_;
  std::unique_ptr<db::Pool> pool_;
  settings::Timings timings_;
  Erp erp_;
  std::unique_ptr<delivery::Courier> courier_;
};

TEST_F(Courier, PostsWhatTheStoreHoldsUndeliveredOldestFirstAndARefusalDoesNotHoldBackTheRest) {
  auto a = store("ERR");
  auto ok = store("OK");
  auto b = store("ERR");
  auto never = store("");  // stored through the REST interface: not to be posted
  auto c = store("ERR");
  erp_.AnswerFor(b, Kind::Refused);
  start();

  ASSERT_TRUE(eventually([&] { return column(c) == "OK"; }));
  EXPECT_EQ(erp_.Ids(), (std::vector{a, b, c}));
  EXPECT_EQ(column(a), "OK");
  EXPECT_EQ(column(b), "ERR");
  EXPECT_EQ(column(ok), "OK");
  EXPECT_EQ(column(never), "");
  EXPECT_EQ(measurement::CountUndelivered(*pool_).value_or(-1), 1);
  EXPECT_EQ(posts("OK"), 2u);
  EXPECT_EQ(posts("ERR"), 1u);
}

TEST_F(Courier, ARefusedRecordWaitsItsOwnGrowingPauseWhileOthersGo) {
  auto refused = store("ERR");
  erp_.AnswerFor(refused, Kind::Refused);
  start();
  ASSERT_TRUE(erp_.WaitCalls(1));
  // New records keep being taken at once; the refused one is not posted with
  // each of them, only after its own pauses: 40, 80, 160, 160 ms.
  std::vector<std::uint64_t> later;
  for (int i = 0; i < 10; ++i) {
    auto id = store("ERR");
    later.push_back(id);
    auto receipt = courier_->Hand(*db::Find<Measurement>(*pool_, id));
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(receipt->Wait().kind, Kind::Accepted);
    EXPECT_EQ(column(id), "OK");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(eventually([&] {
    auto ids = erp_.Ids();
    return std::count(ids.begin(), ids.end(), refused) >= 4;
  }));
  std::vector<Clock::time_point> tries;
  for (const auto& call : erp_.Calls())
    if (call.id == refused) tries.push_back(call.at);
  const std::chrono::milliseconds pauses[] = {40ms, 80ms, 160ms};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(tries[i + 1] - tries[i], pauses[i]);
  }
  for (auto id : later) {
    auto ids = erp_.Ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << "posted once: " << id;
  }
  EXPECT_EQ(column(refused), "ERR");
}

TEST_F(Courier, WhileTheErpIsGoneOnlyTheOldestIsTriedWithGrowingPausesAndItsReturnDeliversAllInOrder) {
  timings_.redeliveryFirst = 30ms;
  timings_.redeliveryMax = 2s;
  auto a = store("ERR");
  auto b = store("ERR");
  auto c = store("ERR");
  erp_.Answer(Kind::Unreached);
  start();
  // A pass ends at the first post that gets no answer: 30, 60, 120, 240 ms apart.
  ASSERT_TRUE(erp_.WaitCalls(5));
  auto calls = erp_.Calls();
  for (const auto& call : calls) EXPECT_EQ(call.id, a);
  const std::chrono::milliseconds pauses[] = {30ms, 60ms, 120ms, 240ms};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(calls[i + 1].at - calls[i].at, pauses[i]);
  }

  // The ERP back: the next pass takes all three, oldest first, once each.
  erp_.Answer(Kind::Accepted);
  ASSERT_TRUE(eventually([&] { return column(c) == "OK"; }));
  auto ids = erp_.Ids();
  EXPECT_EQ(std::vector(ids.end() - 3, ids.end()), (std::vector{a, b, c}));
  EXPECT_EQ(column(a), "OK");
  EXPECT_EQ(column(b), "OK");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(erp_.Ids().size(), ids.size()) << "nothing left to post";

  // Gone again: the success brought the pause back to its first length, far
  // below the 2 s it had grown towards.
  erp_.Answer(Kind::Unreached);
  auto d = store("ERR");
  auto first = courier_->Hand(*db::Find<Measurement>(*pool_, d));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Wait().kind, Kind::Unreached);
  ASSERT_TRUE(erp_.WaitCalls(ids.size() + 2));
  // Between the recorded calls, as above: the failed post began before the
  // pause, so the gap is never shorter than it.
  auto again = erp_.Calls();
  auto gap = again.back().at - again[again.size() - 2].at;
  EXPECT_GE(gap, 30ms);
  EXPECT_LT(gap, 2s) << "the pause grown towards 2 s is gone";
  EXPECT_EQ(again.back().id, d);
}

TEST_F(Courier, APostThatGetsNoAnswerLeavesTheNotifiersWaitingPostsToTheBackground) {
  auto held = store("ERR");
  erp_.Hang();
  start();
  ASSERT_TRUE(erp_.WaitCalls(1));
  std::vector<std::shared_ptr<delivery::Receipt>> waiting;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(store("ERR"));
    waiting.push_back(courier_->Hand(*db::Find<Measurement>(*pool_, ids.back())));
    ASSERT_NE(waiting.back(), nullptr);
  }
  erp_.Answer(Kind::Unreached);
  for (auto& w : waiting) {
    auto d = w->WaitFor(5s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, Kind::Unreached);
  }
  std::this_thread::sleep_for(100ms);
  for (auto id : erp_.Ids()) EXPECT_EQ(id, held) << "only the oldest is tried while the ERP gives no answer";
  for (auto id : ids) EXPECT_EQ(column(id), "ERR");

  // Back: all four go, oldest first.
  erp_.Answer(Kind::Accepted);
  ASSERT_TRUE(eventually([&] { return column(ids.back()) == "OK"; }));
  auto all = erp_.Ids();
  EXPECT_EQ(std::vector(all.end() - 4, all.end()), (std::vector{held, ids[0], ids[1], ids[2]}));
}

TEST_F(Courier, AStopCancelsThePostInHandAndAnswersThoseWaiting) {
  auto a = store("ERR");
  erp_.Hang();
  start();
  ASSERT_TRUE(erp_.WaitCalls(1));
  auto b = store("ERR");
  auto waiting = courier_->Resend(*db::Find<Measurement>(*pool_, b));
  ASSERT_NE(waiting, nullptr);

  courier_->Stop();
  auto d = waiting->WaitFor(0ms);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->kind, Kind::Cancelled);
  EXPECT_EQ(erp_.Ids(), (std::vector{a})) << "nothing posted after the stop";
  // Both stay undelivered for the next start, which takes them.
  EXPECT_EQ(column(a), "ERR");
  EXPECT_EQ(column(b), "ERR");
  EXPECT_EQ(courier_->Hand(*db::Find<Measurement>(*pool_, b)), nullptr);
  EXPECT_EQ(courier_->Resend(*db::Find<Measurement>(*pool_, b)), nullptr);

  erp_.Answer(Kind::Accepted);
  start();
  ASSERT_TRUE(eventually([&] { return column(b) == "OK"; }));
  EXPECT_EQ(erp_.Ids(), (std::vector{a, a, b}));
  EXPECT_EQ(column(a), "OK");
}

TEST_F(Courier, AnOutcomeTheStoreRefusesIsStoredOnceItCanAndTheRecordIsNotPostedAgainMeanwhile) {
  timings_.deliveryStorePause = 10ms;
  auto taken = store("ERR");
  auto unanswered = store("ERR");
  erp_.AnswerFor(unanswered, Kind::Unreached);
  // A database that takes no outcome: every write of the delivery column fails.
  SQLite::Database other(path_.string(), SQLite::OPEN_READWRITE);
  other.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF integration_complited ON mesures "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  start();
  // Pass after pass goes by: the unanswered record is tried in each, the taken one never again.
  ASSERT_TRUE(eventually([&] {
    auto ids = erp_.Ids();
    return std::count(ids.begin(), ids.end(), unanswered) >= 4;
  }));
  auto ids = erp_.Ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), taken), 1);
  EXPECT_EQ(column(taken), "ERR");

  other.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(eventually([&] { return column(taken) == "OK"; }));
  ids = erp_.Ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), taken), 1);
  EXPECT_EQ(posts("OK"), 1u);
}

}  // namespace
