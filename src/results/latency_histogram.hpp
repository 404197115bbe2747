// results/latency_histogram.hpp - a distribution of latencies in a fixed
// layout, so that the histograms of any passes, trials and stations merge by
// adding counts. Plain data with a JSON form; knows nothing of clocks or of
// what was timed.
//
// Layout: values in whole nanoseconds. Below 256 ns every nanosecond has its
// own bucket; from 2^e to 2^(e+1) (e >= 8) there are 128 buckets of width
// 2^(e-7). The layout begins at the bucket of 100 ns and ends at the bucket of
// 100 s: 3,799 buckets. A bucket's width is at most 1% of its lower bound
// (exactly 1% at 100 ns, 1/128 above 128 ns), and a value reported for a
// bucket (its middle, held within the recorded min and max) lies within half
// a bucket's width of every value counted in it: relative error under 1/256
// (0.39%) from 256 ns up, none below (one bucket per nanosecond).
//
// Size: 3,799 counts of 32 bits (15,196 bytes) and seven 64-bit totals;
// sizeof(LatencyHistogram) is 15,256 bytes, whatever the number of values.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace karvold::results {

// The layout, apart from the class so that its constants are complete
// where the class sizes its array.
namespace latency_layout {

inline constexpr std::uint64_t kLowestNs = 100;            // 100 ns
inline constexpr std::uint64_t kHighestNs = 100000000000;  // 100 s
inline constexpr int kSubBucketBits = 7;                   // 128 buckets per power of two

// The index of a value already within [kLowestNs, kHighestNs]: the power of
// two from the leading zeros, the sub-bucket from a shift.
constexpr int raw_index(std::uint64_t v) {
  const int e = 63 - std::countl_zero(v | 0xff);  // floor(log2 v), at least 7
  const int shift = e - kSubBucketBits;
  return (shift << kSubBucketBits) + static_cast<int>(v >> shift);
}
inline constexpr int kFirstRaw = raw_index(kLowestNs);
inline constexpr int kBuckets = raw_index(kHighestNs) - kFirstRaw + 1;

}  // namespace latency_layout

class LatencyHistogram {
 public:
  static constexpr std::uint64_t kLowestNs = latency_layout::kLowestNs;
  static constexpr std::uint64_t kHighestNs = latency_layout::kHighestNs;
  static constexpr int kSubBucketBits = latency_layout::kSubBucketBits;
  static constexpr int kBuckets = latency_layout::kBuckets;
  static constexpr std::uint32_t kMaxCount = UINT32_MAX;

  // A bucket's values: [lower_ns, lower_ns + width_ns).
  static constexpr std::uint64_t bucket_lower_ns(int index) {
    const int raw = index + latency_layout::kFirstRaw;
    if (raw < (2 << kSubBucketBits)) return static_cast<std::uint64_t>(raw);
    const int shift = (raw >> kSubBucketBits) - 1;
    const std::uint64_t sub = static_cast<std::uint64_t>(raw - (shift << kSubBucketBits));
    return sub << shift;
  }
  static constexpr std::uint64_t bucket_width_ns(int index) {
    const int raw = index + latency_layout::kFirstRaw;
    if (raw < (2 << kSubBucketBits)) return 1;
    return std::uint64_t{1} << ((raw >> kSubBucketBits) - 1);
  }
  // The bucket a value is counted in: below the range the lowest, above it
  // the highest.
  static constexpr int bucket_of(std::uint64_t ns) {
    const std::uint64_t v = ns < kLowestNs ? kLowestNs : (ns > kHighestNs ? kHighestNs : ns);
    return latency_layout::raw_index(v) - latency_layout::kFirstRaw;
  }

  // The hot path: a clamp, a count of leading zeros, a shift, and the totals.
  // A bucket already at kMaxCount keeps its count and the value is counted
  // as dropped (it is then in no total but dropped()).
  void record(std::uint64_t ns) {
    std::uint32_t& c = counts_[static_cast<std::size_t>(bucket_of(ns))];
    if (c == kMaxCount) [[unlikely]] {
      ++dropped_;
      return;
    }
    ++c;
    ++count_;
    sum_ns_ += ns;
    below_range_ += ns < kLowestNs;
    above_range_ += ns > kHighestNs;
    min_ns_ = ns < min_ns_ ? ns : min_ns_;
    max_ns_ = ns > max_ns_ ? ns : max_ns_;
  }

  // Adds another histogram's counts and totals (the histogram of the union
  // of both sets of values). Counts beyond kMaxCount are dropped as above,
  // and leave the sum at their bucket's middle.
  void merge(const LatencyHistogram& other);

  std::uint64_t count() const { return count_; }
  std::uint64_t sum_ns() const { return sum_ns_; }            // exact; wraps after 584 years in all
  std::uint64_t below_range() const { return below_range_; }  // counted in bucket 0
  std::uint64_t above_range() const { return above_range_; }  // counted in the last bucket
  std::uint64_t dropped() const { return dropped_; }
  std::uint32_t bucket_count(int index) const { return counts_[static_cast<std::size_t>(index)]; }
  // Exact, as recorded (also below and above the range); 0 when empty.
  std::uint64_t min_ns() const { return count_ ? min_ns_ : 0; }
  std::uint64_t max_ns() const { return max_ns_; }
  double mean_ns() const;  // the sum over the count; 0 when empty

  // The value at rank r (1 = smallest, count() = largest): the middle of the
  // bucket holding it, held within [min_ns, max_ns] (so rank 1 gives the
  // minimum and rank count() the maximum exactly). A rank that falls among
  // values below the range reads 100 ns (or the maximum, if every value lies
  // below), one among values above it the last bucket's middle (about
  // 100.1 s, or the maximum if lower): below_range() and above_range() say
  // how many such values there are. nullopt when r is not in 1..count().
  std::optional<std::uint64_t> value_at_rank(std::uint64_t rank) const;
  // The value at rank ceil(q * count) (at least 1), for q in (0, 1]; q * count
  // within a relative 1e-9 of a whole number is taken as that number, so
  // that 0.999 * 1000 is rank 999. nullopt when empty or q is outside (0, 1].
  std::optional<std::uint64_t> value_at_quantile(double q) const;
  static std::uint64_t rank_of(double q, std::uint64_t count);

  struct Percentiles {
    std::uint64_t p50 = 0, p90 = 0, p99 = 0, p999 = 0;
  };
  Percentiles percentiles() const;  // all 0 when empty

  friend bool operator==(const LatencyHistogram&, const LatencyHistogram&) = default;

 private:
  std::uint64_t count_ = 0;
  std::uint64_t sum_ns_ = 0;
  std::uint64_t min_ns_ = UINT64_MAX;
  std::uint64_t max_ns_ = 0;
  std::uint64_t below_range_ = 0;
  std::uint64_t above_range_ = 0;
  std::uint64_t dropped_ = 0;
  std::array<std::uint32_t, kBuckets> counts_{};

  friend struct HistogramJson;
};

static_assert(LatencyHistogram::kBuckets == 3799);
static_assert(sizeof(LatencyHistogram) == 7 * 8 + 3799 * 4 + 4, "the size the header states");
static_assert(sizeof(LatencyHistogram) < 32 * 1024);

// The JSON form: the layout's parameters, the totals, and the non-empty
// buckets as [index, count] pairs in increasing index order:
//   {"layout": {"unit": "ns", "lowest_ns": 100, "highest_ns": 100000000000,
//               "sub_bucket_bits": 7, "buckets": 3799},
//    "count": 3, "sum_ns": 1500, "min_ns": 400, "max_ns": 600,
//    "below_range": 0, "above_range": 0, "dropped": 0,
//    "buckets": [[109, 1], [131, 1], [147, 1]]}
// A bucket's lower bound is LatencyHistogram::bucket_lower_ns(index).
nlohmann::json histogram_to_json(const LatencyHistogram& h);

struct HistogramRead {
  std::optional<LatencyHistogram> histogram;
  std::string error;  // why it was rejected, when it was
};
// Reads the JSON form back, checking that it fits the layout: the same
// layout parameters, every index in range and increasing, every count in
// 1..kMaxCount, the counts summing to "count", min and max in the first and
// last non-empty buckets, the below- and above-range counts within those
// buckets, the mean within [min, max] (unless values were dropped: the sum is
// then an estimate). Anything else is rejected with the reason; never throws.
HistogramRead histogram_from_json(const nlohmann::json& j);

}  // namespace karvold::results
