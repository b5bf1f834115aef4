/*
 * Runs the thread that pays one output's debts from the outbox. Each round calls idle, tries the
 * oldest debt if the output is on, then sleeps for the pause payNext returned. A pause of zero
 * goes straight to the next debt, so a backlog is worked off without waiting. mu_ guards only
 * wake_ and latest_ and is not held during a send.
 */
#include "tasks/delivery/sink.h"

#include "base/logging/log.h"
#include "domain/outputs/outbox.h"
#include "store/db/store.h"

#include <utility>

namespace apiserver::delivery {

Sink::Sink(db::Pool& pool, std::string name, const settings::Timings& timings, Enabled enabled, Send send, Idle idle)
    : pool_(pool),
      name_(std::move(name)),
      enabled_(std::move(enabled)),
      send_(std::move(send)),
      idle_(std::move(idle)),
      backoff_{.first = timings.redeliveryFirst, .max = timings.redeliveryMax} {}

Sink::~Sink() { Stop(); }

void Sink::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void Sink::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

// wake_ stays set until the thread has seen it, so a call made during a send is not lost: the wait
// that follows returns at once.
void Sink::Wake() {
  {
    std::lock_guard lock(mu_);
    wake_ = true;
  }
  woken_.notify_all();
}

Sink::Report Sink::Latest() {
  std::lock_guard lock(mu_);
  return latest_;
}

void Sink::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (idle_) idle_();
    // An output that is off owes nothing and looks at nothing: the settings'
    // change that turns it on wakes it.
    const bool on = enabled_();
    auto pause = on ? payNext(stop) : kOwedPoll;
    std::unique_lock lock(mu_);
    if (on)
      woken_.wait_for(lock, stop, pause, [&] { return wake_; });
    else
      woken_.wait(lock, stop, [&] { return wake_; });
    wake_ = false;
  }
}

std::chrono::milliseconds Sink::payNext(std::stop_token stop) {
  auto debt = outputs::NextDebt(pool_, name_);
  if (!debt) {
    logging::Error("Output", name_, ": the outbox cannot be read:", debt.error().text);
    return backoff_.Next();
  }
  if (!debt->has_value()) return kOwedPoll;
  const std::uint64_t id = (*debt)->record;
  auto m = db::Find<measurement::Measurement>(pool_, id);
  if (!m) {
    // Gone with its rows meanwhile; anything else is the database's and passes.
    if (m.error().kind == errors::Kind::NotFound) return std::chrono::milliseconds{0};
    logging::Error("Output", name_, ": record", id, "cannot be read:", m.error().text);
    return backoff_.Next();
  }
  auto sent = send_(*m, stop);
  // A try overtaken by the stop is neither counted nor stored, even if it went through: the debt
  // stays and the record is sent again after the next start.
  if (stop.stop_requested()) return std::chrono::milliseconds{0};
  if (sent) {
    sent_.With({"ok"}).Add();
    if (auto paid = outputs::Paid(pool_, name_, **debt); !paid)
      logging::Error("Output", name_, ": delivery of", id, "not stored:", paid.error().text);
    backoff_.Reset();
    std::lock_guard lock(mu_);
    latest_ = Report{.tried = true};
    return std::chrono::milliseconds{0};
  }
  sent_.With({"failed"}).Add();
  auto pause = backoff_.Next();
  auto now = std::chrono::system_clock::now();
  // Cut to whole seconds: a try at 100.9 s with a pause of 5 s is stored as 105, while the thread
  // itself waits the full pause.
  auto next = std::chrono::duration_cast<std::chrono::seconds>((now + pause).time_since_epoch()).count();
  if (auto unpaid = outputs::Unpaid(pool_, name_, id, next); !unpaid)
    logging::Error("Output", name_, ": failure of", id, "not stored:", unpaid.error().text);
  logging::Error("Output", name_, ": delivery of", id, "failed:", sent.error().text);
  std::lock_guard lock(mu_);
  // Set by the first failure of an outage only; a success replaces the whole report and so ends
  // it.
  if (!latest_.failing) latest_.failingSince = now;
  latest_.tried = true;
  latest_.failing = true;
  return pause;
}

}  // namespace apiserver::delivery
