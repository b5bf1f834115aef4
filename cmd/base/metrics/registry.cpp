/*
 * Collects counts and distributions from running code and renders them as text on request. Adding
 * a family stores its name, help and type with a closure that writes its samples; Render walks the
 * families in order and calls each closure, which reads the values at that moment. Counters and
 * histograms are captured by reference, so they must outlive the last Render. CounterVec and
 * Histogram lock their own data, but the list of families has no lock, so adding must be finished
 * before another thread renders.
 */
#include "base/metrics/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace apiserver::metrics {

namespace {

// fmt would print "nan" and "inf", while the exposition format spells them NaN, +Inf and -Inf.
// Finite values get the shortest text that reads back to the same double.
void appendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

// A label value with the backslash, the double quote and the line feed escaped.
void appendLabelValue(std::string& out, std::string_view v) {
  for (char ch : v) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
}

void appendLabels(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& values) {
  if (names.empty()) return;
  out += '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ',';
    out += names[i];
    out += "=\"";
    // Names decide how many labels are written: names {a, b} with the single value x give
    // {a="x",b=""}, and surplus values are dropped.
    appendLabelValue(out, i < values.size() ? values[i] : std::string());
    out += '"';
  }
  out += '}';
}

// HELP text escapes only the backslash and the line feed.
void appendHelp(std::string& out, std::string_view help) {
  for (char ch : help) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
}

}  // namespace

// The reference stays good after the lock is released, since each counter has its own heap
// allocation and is never erased. Callers may keep it and count without the lock.
Counter& CounterVec::With(const std::vector<std::string>& values) {
  std::lock_guard lock(mu_);
  auto& slot = counters_[values];
  if (!slot) slot = std::make_unique<Counter>();
  return *slot;
}

// The lock keeps the map still, not the counts: a counter may grow while the others are being
// read.
std::vector<std::pair<std::vector<std::string>, std::uint64_t>> CounterVec::Read() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::vector<std::string>, std::uint64_t>> out;
  out.reserve(counters_.size());
  for (const auto& [values, counter] : counters_) out.emplace_back(values, counter->Value());
  return out;
}

// bounds_ is declared before counts_, so its size is already known here. Bounds must be in
// ascending order for the search in Observe; the extra slot takes values above the last one.
Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void Histogram::Observe(double value) {
  // Finds the first bound not less than value, so a value equal to a bound belongs to it. With
  // bounds {1, 5}, 1 goes to slot 0, 3 to slot 1 and 9 to slot 2. bounds_ is const, so the search
  // needs no lock.
  auto at = std::ranges::lower_bound(bounds_, value) - bounds_.begin();
  std::lock_guard lock(mu_);
  ++counts_[static_cast<std::size_t>(at)];
  sum_ += value;
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.bounds = bounds_;
  std::lock_guard lock(mu_);
  // Slots 2, 0, 3 become 2, 2, 5. The count is the final running total, so it always equals the
  // +Inf bucket.
  std::uint64_t running = 0;
  for (std::uint64_t c : counts_) {
    running += c;
    s.cumulative.push_back(running);
  }
  s.count = running;
  s.sum = sum_;
  return s;
}

void Registry::Add(std::string name, std::string help, const Counter& c) {
  families_.push_back({std::move(name), std::move(help), "counter", [&c](std::string& out, const std::string& n) {
                         fmt::format_to(std::back_inserter(out), "{} {}\n", n, c.Value());
                       }});
}

void Registry::Add(std::string name, std::string help, const CounterVec& v) {
  families_.push_back({std::move(name), std::move(help), "counter", [&v](std::string& out, const std::string& n) {
                         for (const auto& [values, count] : v.Read()) {
                           out += n;
                           appendLabels(out, v.Labels(), values);
                           fmt::format_to(std::back_inserter(out), " {}\n", count);
                         }
                       }});
}

void Registry::Add(std::string name, std::string help, const Histogram& h) {
  families_.push_back({std::move(name), std::move(help), "histogram", [&h](std::string& out, const std::string& n) {
                         // One snapshot serves the whole family, so buckets, sum and count agree
                         // even while other threads observe.
                         auto s = h.Read();
                         for (std::size_t i = 0; i < s.cumulative.size(); ++i) {
                           out += n;
                           out += "_bucket{le=\"";
                           // cumulative has one entry more than bounds; that last one is the +Inf
                           // bucket.
                           if (i < s.bounds.size()) {
                             appendValue(out, s.bounds[i]);
                           } else {
                             out += "+Inf";
                           }
                           fmt::format_to(std::back_inserter(out), "\"}} {}\n", s.cumulative[i]);
                         }
                         out += n + "_sum ";
                         appendValue(out, s.sum);
                         fmt::format_to(std::back_inserter(out), "\n{}_count {}\n", n, s.count);
                       }});
}

void Registry::AddGauge(std::string name, std::string help, std::function<double()> read) {
  // read runs on the rendering thread at each Render, so it must itself synchronise whatever it
  // reads.
  families_.push_back(
      {std::move(name), std::move(help), "gauge", [read = std::move(read)](std::string& out, const std::string& n) {
         out += n + ' ';
         appendValue(out, read());
         out += '\n';
       }});
}

void Registry::AddGauges(std::string name, std::string help, std::string label,
                         std::function<std::vector<std::pair<std::string, double>>()> read) {
  addLabelled(std::move(name), std::move(help), "gauge", std::move(label), std::move(read));
}

void Registry::AddCounters(std::string name, std::string help, std::string label,
                           std::function<std::vector<std::pair<std::string, double>>()> read) {
  addLabelled(std::move(name), std::move(help), "counter", std::move(label), std::move(read));
}

void Registry::addLabelled(std::string name, std::string help, std::string_view type, std::string label,
                           std::function<std::vector<std::pair<std::string, double>>()> read) {
  // Family keeps type as a view, so it must point to text that outlives the registry, as the
  // callers' literals do.
  families_.push_back({std::move(name), std::move(help), type,
                       [label = std::move(label), read = std::move(read)](std::string& out, const std::string& n) {
                         // Pairs are written in the order read returns them and are not merged, so
                         // read must give each label value once.
                         for (const auto& [value, v] : read()) {
                           out += n;
                           appendLabels(out, {label}, {value});
                           out += ' ';
                           appendValue(out, v);
                           out += '\n';
                         }
                       }});
}

std::string Registry::Render() const {
  std::string out;
  for (const auto& f : families_) {
    out += "# HELP " + f.name + ' ';
    appendHelp(out, f.help);
    out += "\n# TYPE " + f.name + ' ';
    out += f.type;
    out += '\n';
    f.write(out, f.name);
  }
  return out;
}

}  // namespace apiserver::metrics
