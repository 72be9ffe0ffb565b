// Time and latency figures for the load generator.
#ifndef PARLOWEN_BENCH_LATENCY_H_
#define PARLOWEN_BENCH_LATENCY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::bench {

// CLOCK_MONOTONIC in nanoseconds: the same clock in every process of this machine, so a time
// stamp written by one process can be subtracted from one read in another.
std::int64_t NowNs();

// A histogram of durations in nanoseconds with about 1.5% resolution (64 sub-buckets per power of
// two), cheap enough to add every delivery. Not thread-safe: keep one per thread and Merge().
class LatencyHistogram {
 public:
  LatencyHistogram();
  void Add(std::int64_t ns);
  void Merge(const LatencyHistogram& other);
  std::uint64_t count() const { return count_; }
  // The value at fraction `p` (0..1) of the samples, in nanoseconds; 0 when empty.
  std::int64_t Percentile(double p) const;
  std::int64_t Max() const { return max_; }

 private:
  std::vector<std::uint64_t> buckets_;
  std::uint64_t count_ = 0;
  std::int64_t max_ = 0;
};

// Sorted-sample percentile for short series (start-up times): the value at fraction p.
double Percentile(std::vector<double> values, double p);

// "12.3 µs", "4.56 ms", "1.23 s".
std::string FormatNs(double ns);
// "1234567" → "1.23 M", with k / M suffixes.
std::string FormatCount(double value);

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_LATENCY_H_
