#include "base/metrics/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace apiserver;

namespace {

TEST(Metrics, RendersEachKindOfFamilyInTheTextFormat) {
  metrics::Counter stored;
  stored.Add();
  stored.Add(2);
  metrics::CounterVec posts{{"outcome"}};
  posts.With({"OK"}).Add(5);
  posts.With({"ERR"}).Add();
  metrics::CounterVec messages{{"state", "error"}};
  messages.With({"server_error", "say \"hi\"\\\n"}).Add();
  metrics::Histogram rtt{{0.1, 1}};
  for (double v : {0.05, 0.1, 0.5, 3.0}) rtt.Observe(v);

  metrics::Registry r;
  r.Add("a_total", "Stored.", stored);
  r.Add("posts_total", "Posts\\by outcome\nnext line.", posts);
  r.Add("messages_total", "Messages.", messages);
  r.Add("rtt_seconds", "Round trip.", rtt);
  r.AddGauge("up", "Up.", [] { return 1.5; });
  r.AddGauge("broken", "Not known.", [] { return std::nan(""); });
  r.AddGauges("mem_bytes", "Memory.", "kind", [] {
    return std::vector<std::pair<std::string, double>>{{"pss", 1048576}, {"rss", 2e9}};
  });

  EXPECT_EQ(r.Render(),
            "# HELP a_total Stored.\n# TYPE a_total counter\na_total 3\n"
            "# HELP posts_total Posts\\\\by outcome\\nnext line.\n# TYPE posts_total counter\n"
            "posts_total{outcome=\"ERR\"} 1\nposts_total{outcome=\"OK\"} 5\n"
            "# HELP messages_total Messages.\n# TYPE messages_total counter\n"
            "messages_total{state=\"server_error\",error=\"say \\\"hi\\\"\\\\\\n\"} 1\n"
            "# HELP rtt_seconds Round trip.\n# TYPE rtt_seconds histogram\n"
            "rtt_seconds_bucket{le=\"0.1\"} 2\nrtt_seconds_bucket{le=\"1\"} 3\nrtt_seconds_bucket{le=\"+Inf\"} 4\n"
            "rtt_seconds_sum 3.65\nrtt_seconds_count 4\n"
            "# HELP up Up.\n# TYPE up gauge\nup 1.5\n"
            "# HELP broken Not known.\n# TYPE broken gauge\nbroken NaN\n"
            "# HELP mem_bytes Memory.\n# TYPE mem_bytes gauge\nmem_bytes{kind=\"pss\"} 1048576\n"
            "mem_bytes{kind=\"rss\"} 2000000000\n");
}

TEST(Metrics, CountsFromManyThreadsAddUp) {
  metrics::Counter c;
  metrics::CounterVec v{{"state"}};
  metrics::Histogram h{{1}};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 1000; ++i) {
          c.Add();
          v.With({i % 2 ? "idle" : "measure"}).Add();
          h.Observe(0.5);
        }
      });
  }
  EXPECT_EQ(c.Value(), 4000u);
  auto read = v.Read();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].second + read[1].second, 4000u);
  EXPECT_EQ(h.Read().count, 4000u);
  EXPECT_EQ(h.Read().cumulative.front(), 4000u);
}

}  // namespace
