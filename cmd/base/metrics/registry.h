#pragma once
// What the station counts and measures, in the Prometheus text format, for
// the monitoring a fleet of stations already runs. The counters live with the
// code that counts; a Registry only names them and reads them at each scrape.
//
// Thread-safety: counting and observing are safe from any thread at any time.
// A Registry is filled at start-up, before the first scrape, then only read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apiserver::metrics {

// A count that only grows.
class Counter {
 public:
  void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// Counters of one family told apart by the values of its labels; a set of
// values appears at its first count.
class CounterVec {
 public:
  explicit CounterVec(std::vector<std::string> labels) : labels_(std::move(labels)) {}
  // The counter of these label values, one per label in order.
  Counter& With(const std::vector<std::string>& values);
  const std::vector<std::string>& Labels() const { return labels_; }
  // Every label-value set counted so far, with its count, in sorted order.
  std::vector<std::pair<std::vector<std::string>, std::uint64_t>> Read() const;

 private:
  std::vector<std::string> labels_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Counter>> counters_;
};

// How many observations fell at or below each bound, their count and sum.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void Observe(double value);
  struct Snapshot {
    std::vector<double> bounds;
    std::vector<std::uint64_t> cumulative;  // per bound, then +Inf
    std::uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Read() const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> counts_;  // per bound, then above the last
  double sum_ = 0;
};

class Registry {
 public:
  // Families are written in the order they were added. Names follow the
  // Prometheus rules; a counter's name ends in _total.
  void Add(std::string name, std::string help, const Counter& c);
  void Add(std::string name, std::string help, const CounterVec& v);
  void Add(std::string name, std::string help, const Histogram& h);
  // A value read at each scrape.
  void AddGauge(std::string name, std::string help, std::function<double()> read);
  // Values of one family told apart by one label, read at each scrape.
  void AddGauges(std::string name, std::string help, std::string label,
                 std::function<std::vector<std::pair<std::string, double>>()> read);

  // Counts of one family told apart by one label, read at each scrape, for
  // counters that several owners keep.
  void AddCounters(std::string name, std::string help, std::string label,
                   std::function<std::vector<std::pair<std::string, double>>()> read);

  // Every family in the text exposition format 0.0.4.
  std::string Render() const;

 private:
  struct Family {
    std::string name;
    std::string help;
    std::string_view type;
    std::function<void(std::string& out, const std::string& name)> write;
  };
  void addLabelled(std::string name, std::string help, std::string_view type, std::string label,
                   std::function<std::vector<std::pair<std::string, double>>()> read);

  std::vector<Family> families_;
};

// The content type of Render's text.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace apiserver::metrics
