/*
 * Counts durations in buckets of growing width, so a percentile costs the same memory however many
 * samples arrive. Samples enter through BucketOf(); a percentile walks the counts up to the wanted
 * rank and turns that bucket back into a time with ValueOf(), so the two must agree on the bucket
 * layout. The rest reads the clock, ranks short series and prints figures.
 */
#include "latency.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace parlowen::bench {
namespace {

constexpr int kDirect = 128;  // values below are their own bucket
constexpr int kSubBuckets = 64;
// One group of 64 for each leading-bit position from 7 to 63: 128 + 57 * 64 = 3776.
constexpr int kBuckets = kDirect + (64 - 7) * kSubBuckets;

int BucketOf(std::uint64_t v) {
  if (v < kDirect) return static_cast<int>(v);
  int exponent = 63 - std::countl_zero(v);  // 7 or more
  // Keeps the top seven bits, of which the mask drops the leading one. For 1000 the exponent is 9
  // and the shift 3; 1000 >> 3 is 125, its low six bits are 61, and the bucket is 128 + 128 + 61 =
  // 317.
  int shift = exponent - 6;
  return kDirect + (exponent - 7) * kSubBuckets +
         static_cast<int>((v >> shift) & (kSubBuckets - 1));
}

// The middle of the bucket's range.
std::int64_t ValueOf(int bucket) {
  if (bucket < kDirect) return bucket;
  int exponent = 7 + (bucket - kDirect) / kSubBuckets;
  int mantissa = (bucket - kDirect) % kSubBuckets;
  int shift = exponent - 6;
  // Restores the masked bit: bucket 317 gives (64 + 61) << 3 = 1000, and half its width of 8 makes
  // 1004.
  std::uint64_t low = static_cast<std::uint64_t>(kSubBuckets + mantissa) << shift;
  return static_cast<std::int64_t>(low + (std::uint64_t{1} << shift) / 2);
}

}  // namespace

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

LatencyHistogram::LatencyHistogram() : buckets_(kBuckets, 0) {}

void LatencyHistogram::Add(std::int64_t ns) {
  // A negative value would turn into a huge unsigned one and land in a top bucket.
  if (ns < 0) ns = 0;
  ++buckets_[BucketOf(static_cast<std::uint64_t>(ns))];
  ++count_;
  max_ = std::max(max_, ns);
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
  for (int i = 0; i < kBuckets; ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

std::int64_t LatencyHistogram::Percentile(double p) const {
  if (count_ == 0) return 0;
  auto target = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
  // Ranks count from 1, so p = 0 means the smallest sample.
  target = std::clamp<std::uint64_t>(target, 1, count_);
  std::uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += buckets_[i];
    // A bucket's middle can exceed its samples: a lone 1000 would read as 1004 without this cap.
    if (seen >= target) return std::min(ValueOf(i), max_);
  }
  return max_;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  // The same rank rule as the histogram's: p = 0.5 of four values takes the second.
  index = std::clamp<std::size_t>(index, 1, values.size());
  return values[index - 1];
}

std::string FormatNs(double ns) {
  char text[32];
  if (ns < 1e3) {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.1f µs", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  }
  return text;
}

std::string FormatCount(double value) {
  char text[32];
  if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f M", value / 1e6);
  } else if (value >= 1e4) {
    std::snprintf(text, sizeof text, "%.1f k", value / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return text;
}

}  // namespace parlowen::bench
