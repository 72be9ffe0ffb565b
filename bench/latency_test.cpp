// The figures every target is judged by: a histogram percentile must land within the histogram's
// resolution of the exact one, and never above the largest sample.
#include "latency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace parlowen::bench {
namespace {

// One row of the table below; `exact` is the sample at rank ceil(p * n), worked out by hand.
struct PercentileCase {
  const char* what;
  std::vector<std::int64_t> samples;
  double p;
  std::int64_t exact;
};

TEST(LatencyHistogramTest, PercentilesAreWithinTheResolutionOfTheExactValue) {
  std::vector<std::int64_t> ramp;  // 1 µs .. 10 ms
  for (std::int64_t i = 1; i <= 10000; ++i) ramp.push_back(i * 1000);
  // Of 1000 samples, rank 990 (p = 0.99) is the last at 0.5 ms, while rank 995 (p = 0.995) already
  // lies in the tail.
  std::vector<std::int64_t> tail(990, 500'000);  // 99% at 0.5 ms, 1% at 40 ms
  tail.insert(tail.end(), 10, 40'000'000);
  const PercentileCase cases[] = {
      {"median of a ramp", ramp, 0.5, 5'000'000},
      {"p99 of a ramp", ramp, 0.99, 9'900'000},
      {"max of a ramp", ramp, 1.0, 10'000'000},
      {"p99 stays below a 1% tail", tail, 0.99, 500'000},
      {"p99.5 reaches it", tail, 0.995, 40'000'000},
      {"small values are exact", {3, 5, 7, 100}, 0.5, 5},
  };
  for (const PercentileCase& c : cases) {
    LatencyHistogram h;
    for (std::int64_t v : c.samples) h.Add(v);
    const std::int64_t got = h.Percentile(c.p);
    // A bucket is at most 1/64 (about 1.56%) of its lower edge wide, just inside the 0.016
    // allowed. For the small-value row the margin is only 0.08, so 5 must come back exactly.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.exact), c.exact * 0.016) << c.what;
    EXPECT_LE(got, h.Max()) << c.what;
  }
}

TEST(LatencyHistogramTest, MergedHistogramsAnswerAsOneAndAnEmptyOneAnswersZero) {
  LatencyHistogram a, b, empty;
  for (int i = 0; i < 99; ++i) a.Add(1'000'000);
  b.Add(90'000'000);
  EXPECT_EQ(empty.Percentile(0.99), 0);
  // Of the 100 merged samples, rank 99 is the last at 1 ms and rank 100 is the single one from
  // `b`.
  a.Merge(b);
  EXPECT_EQ(a.count(), 100u);
  EXPECT_EQ(a.Max(), 90'000'000);
  EXPECT_NEAR(static_cast<double>(a.Percentile(0.99)), 1e6, 1e6 * 0.016);
  EXPECT_NEAR(static_cast<double>(a.Percentile(1.0)), 9e7, 9e7 * 0.016);
}

TEST(LatencyHistogramTest, SortedSamplePercentileTakesTheRankAtOrAboveTheFraction) {
  EXPECT_EQ(Percentile({}, 0.5), 0);
  EXPECT_EQ(Percentile({5, 1, 3}, 0.5), 3);
  // With an even count there is no averaging: rank ceil(0.5 * 4) = 2 of 1, 3, 4, 5 is 3.
  EXPECT_EQ(Percentile({5, 1, 3, 4}, 0.5), 3);
  EXPECT_EQ(Percentile({5, 1, 3, 4}, 1.0), 5);
  // Rank 0 is raised to 1, which gives the smallest value.
  EXPECT_EQ(Percentile({5, 1, 3, 4}, 0.0), 1);
}

}  // namespace
}  // namespace parlowen::bench
