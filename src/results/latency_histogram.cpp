/*
 * Merges latency histograms, answers mean, rank and quantile queries from their counts, and
 * carries them to JSON and back. A quantile becomes a rank, and the rank is found by a walk that
 * adds up bucket counts until it is reached. That walk needs the bucket counts to sum to the total
 * count: merging takes whatever a full bucket loses off the total, and reading rejects input where
 * the two differ. Writer and reader share one layout description, and the reader hands out a
 * histogram only once its totals, buckets and extremes agree.
 */
#include "results/latency_histogram.hpp"

#include <algorithm>
#include <cmath>

namespace karvold::results {

using nlohmann::json;

void LatencyHistogram::merge(const LatencyHistogram& other) {
  std::uint64_t lost = 0, lost_ns = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    // The sum is formed in 64 bits so that an excess shows instead of wrapping: 4294967290 + 10
    // gives 4294967300, of which 5 are lost. One bucket's loss is at most what the other histogram
    // held there, so other.count_ - lost below cannot go under zero.
    const std::uint64_t sum = std::uint64_t{counts_[i]} + other.counts_[i];
    if (sum > kMaxCount) {
      const int index = static_cast<int>(i);
      lost += sum - kMaxCount;
      // Clamping to the joint minimum and maximum needs both sides' extremes as they were, which
      // is why min_ns_ and max_ns_ are updated after the loop.
      const std::uint64_t mid = bucket_lower_ns(index) + (bucket_width_ns(index) - 1) / 2;
      lost_ns += (sum - kMaxCount) * std::clamp(mid, std::min(min_ns_, other.min_ns_),
                                                std::max(max_ns_, other.max_ns_));
      counts_[i] = kMaxCount;
    } else {
      counts_[i] = static_cast<std::uint32_t>(sum);
    }
  }
  // The values a full bucket cannot take are dropped; the totals keep what
  // the buckets hold, so that the counts still sum to count(). The dropped
  // values leave the sum at their bucket's middle: the mean is then an
  // estimate.
  count_ += other.count_ - lost;
  sum_ns_ += other.sum_ns_ - lost_ns;
  below_range_ += other.below_range_;
  above_range_ += other.above_range_;
  dropped_ += other.dropped_ + lost;
  if (other.count_) {
    min_ns_ = std::min(min_ns_, other.min_ns_);
    max_ns_ = std::max(max_ns_, other.max_ns_);
  }
}

double LatencyHistogram::mean_ns() const {
  return count_ ? static_cast<double>(sum_ns_) / static_cast<double>(count_) : 0;
}

std::optional<std::uint64_t> LatencyHistogram::value_at_rank(std::uint64_t rank) const {
  if (rank < 1 || rank > count_) return std::nullopt;
  // The two end ranks are answered from the recorded extremes, which are exact where a bucket is
  // not.
  if (rank == 1) return min_ns_;
  if (rank == count_) return max_ns_;
  std::uint64_t seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += counts_[static_cast<std::size_t>(i)];
    if (seen >= rank) {
      // The clamp matters when values crowd one edge of a bucket: for three values of 1000 ns,
      // rank 2 finds the bucket 1000..1003, whose middle 1001 is pulled back to 1000.
      const std::uint64_t mid = bucket_lower_ns(i) + (bucket_width_ns(i) - 1) / 2;
      return std::clamp(mid, min_ns_, max_ns_);
    }
  }
  return std::nullopt;  // unreachable while the counts sum to count_
}

// Rounds up, so q = 0.5 over 3 values gives 1.5 and rank 2. The tolerance absorbs the binary error
// of q: 0.07 is stored slightly high, and without it 0.07 of 100 values would give rank 8, not 7.
// A count of 0 yields rank 1, so callers test for empty first.
std::uint64_t LatencyHistogram::rank_of(double q, std::uint64_t count) {
  const long double x = static_cast<long double>(q) * static_cast<long double>(count);
  const long double whole = std::round(x);
  const long double r = std::fabs(x - whole) <= 1e-9L * x ? whole : std::ceil(x);
  return r < 1 ? 1 : static_cast<std::uint64_t>(r);
}

std::optional<std::uint64_t> LatencyHistogram::value_at_quantile(double q) const {
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!(q > 0 && q <= 1) || count_ == 0) return std::nullopt;
  return value_at_rank(rank_of(q, count_));
}

LatencyHistogram::Percentiles LatencyHistogram::percentiles() const {
  if (count_ == 0) return {};
  // The dereferences rely on the empty test above and on these constants lying in (0, 1]. With 10
  // values the ranks are 5, 9, 10 and 10.
  return {*value_at_quantile(0.5), *value_at_quantile(0.9), *value_at_quantile(0.99),
          *value_at_quantile(0.999)};
}

namespace {

// Written into every histogram and compared whole on reading, so a change to any entry here makes
// files written earlier unreadable. The comparison is by numeric value, whether an integer is held
// signed or unsigned.
json layout_json() {
  return {{"unit", "ns"},
          {"lowest_ns", LatencyHistogram::kLowestNs},
          {"highest_ns", LatencyHistogram::kHighestNs},
          {"sub_bucket_bits", LatencyHistogram::kSubBucketBits},
          {"buckets", LatencyHistogram::kBuckets}};
}

// A non-negative integer field, or the reason it is not one.
std::optional<std::uint64_t> unsigned_field(const json& j, const char* name, std::string& error) {
  const auto it = j.find(name);
  if (it == j.end()) {
    error = std::string("\"") + name + "\" is missing";
    return std::nullopt;
  }
  // The signed read happens only for values not already held as unsigned, so large unsigned ones
  // are not misjudged as negative. A number with a fraction part, even 3.0, is refused.
  if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    error = std::string("\"") + name + "\" is not a non-negative integer";
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

}  // namespace

json histogram_to_json(const LatencyHistogram& h) {
  // Made an array from the start, so an empty histogram writes [] and not null, which the reader
  // would reject.
  json buckets = json::array();
  for (int i = 0; i < LatencyHistogram::kBuckets; ++i) {
    if (const std::uint32_t c = h.bucket_count(i)) buckets.push_back(json::array({i, c}));
  }
  return {
      {"layout", layout_json()},        {"count", h.count()},     {"sum_ns", h.sum_ns()},
      {"min_ns", h.min_ns()},           {"max_ns", h.max_ns()},   {"below_range", h.below_range()},
      {"above_range", h.above_range()}, {"dropped", h.dropped()}, {"buckets", std::move(buckets)}};
}

// The histogram's friend: it fills the private counts and totals directly, which is why reading
// goes through a struct and not a free function.
struct HistogramJson {
  static HistogramRead read(const json& j);
  // The [index, count] pairs into h's buckets, in increasing order of index:
  // the first and last non-empty bucket and the counts' sum; false with the
  // error at the first entry that does not fit.
  struct Buckets {
    // -1 stands for no bucket yet, and lets index 0 pass the increasing-order test as the first
    // entry.
    int first = -1, last = -1;
    std::uint64_t total = 0;
  };
  static bool read_buckets(const json& buckets, LatencyHistogram& h, Buckets& seen,
                           std::string& error);
};

bool HistogramJson::read_buckets(const json& buckets, LatencyHistogram& h, Buckets& seen,
                                 std::string& error) {
  // Either number is told as it stands in the file, so that one past the
  // signed range is not misread as negative.
  const auto natural = [](const json& n) -> std::optional<std::uint64_t> {
    if (n.is_number_unsigned()) return n.get<std::uint64_t>();
    if (n.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(n.get<std::int64_t>());
    return std::nullopt;
  };
  for (std::size_t k = 0; k < buckets.size(); ++k) {
    const json& b = buckets[k];
    const std::string where = "bucket entry " + std::to_string(k);
    if (!b.is_array() || b.size() != 2 || !b[0].is_number_integer() || !b[1].is_number_integer()) {
      error = where + " is not an [index, count] pair of integers";
      return false;
    }
    const std::optional<std::uint64_t> at = natural(b[0]), n = natural(b[1]);
    // Checked in 64 bits before the narrowing to int, where 4294967296 could otherwise turn into a
    // valid-looking 0.
    if (!at || *at >= static_cast<std::uint64_t>(LatencyHistogram::kBuckets)) {
      error = where + ": index " + b[0].dump() + " is outside the layout's 0.." +
              std::to_string(LatencyHistogram::kBuckets - 1);
      return false;
    }
    const auto index = static_cast<int>(*at);
    // A repeated index fails here as well, so no bucket is overwritten while its count is added to
    // the total twice.
    if (index <= seen.last) {
      error = where + ": index " + std::to_string(index) + " does not follow " +
              std::to_string(seen.last) + " in increasing order";
      return false;
    }
    // A zero count is refused because it would make first or last name an empty bucket, against
    // which min and max are checked later.
    if (!n || *n < 1 || *n > LatencyHistogram::kMaxCount) {
      error = where + ": count " + b[1].dump() + " is outside 1.." +
              std::to_string(LatencyHistogram::kMaxCount);
      return false;
    }
    h.counts_[static_cast<std::size_t>(index)] = static_cast<std::uint32_t>(*n);
    seen.total += *n;
    if (seen.first < 0) seen.first = index;
    seen.last = index;
  }
  return true;
}

HistogramRead HistogramJson::read(const json& j) {
  HistogramRead out;
  std::string& error = out.error;
  if (!j.is_object()) {
    error = "the histogram is not a JSON object";
    return out;
  }
  const auto layout = j.find("layout");
  if (layout == j.end()) {
    error = "\"layout\" is missing";
    return out;
  }
  if (*layout != layout_json()) {
    error = "the layout " + layout->dump() + " is not this program's " + layout_json().dump();
    return out;
  }
  LatencyHistogram h;
  struct Field {
    const char* name;
    std::uint64_t* to;
  };
  // Kept apart from h because the file gives 0 for both when empty, while an empty histogram holds
  // UINT64_MAX as its minimum.
  std::uint64_t min = 0, max = 0;
  for (const Field& f :
       {Field{"count", &h.count_}, Field{"sum_ns", &h.sum_ns_}, Field{"min_ns", &min},
        Field{"max_ns", &max}, Field{"below_range", &h.below_range_},
        Field{"above_range", &h.above_range_}, Field{"dropped", &h.dropped_}}) {
    const std::optional<std::uint64_t> v = unsigned_field(j, f.name, error);
    if (!v) return out;
    *f.to = *v;
  }
  const auto buckets = j.find("buckets");
  if (buckets == j.end() || !buckets->is_array()) {
    error = "\"buckets\" is missing or not an array";
    return out;
  }
  Buckets seen;
  if (!read_buckets(*buckets, h, seen, error)) return out;
  const std::uint64_t total = seen.total;
  const int first = seen.first, last = seen.last;
  if (total != h.count_) {
    error = "the buckets' counts sum to " + std::to_string(total) + ", not the stated count " +
            std::to_string(h.count_);
    return out;
  }
  if (h.count_ == 0) {
    if (min || max || h.sum_ns_ || h.below_range_ || h.above_range_) {
      error = "an empty histogram with non-zero totals";
      return out;
    }
    // h still has its initial extremes here, so values recorded or merged later set the minimum
    // properly; a stored 0 would stay the minimum for good.
    out.histogram = h;
    return out;
  }
  // bucket_of clamps, so a minimum of 40 ns matches bucket 0. The order test is still needed
  // within one bucket: 1003 and 1000 share theirs.
  if (LatencyHistogram::bucket_of(min) != first || LatencyHistogram::bucket_of(max) != last ||
      min > max) {
    error = "min_ns " + std::to_string(min) + " and max_ns " + std::to_string(max) +
            " do not lie in the first and last non-empty buckets";
    return out;
  }
  if (h.below_range_ > h.counts_.front() || h.above_range_ > h.counts_.back()) {
    error = "more values below or above the range than the end buckets hold";
    return out;
  }
  const long double mean = static_cast<long double>(h.sum_ns_) / h.count_;
  // The slack of 1e-12 keeps rounding from rejecting a histogram whose values are all equal, where
  // the mean sits exactly on both bounds.
  if (h.dropped_ == 0 && (mean < min * (1 - 1e-12L) || mean > max * (1 + 1e-12L))) {
    error = "the mean sum_ns / count lies outside min_ns..max_ns";
    return out;
  }
  h.min_ns_ = min;
  h.max_ns_ = max;
  out.histogram = h;
  return out;
}

HistogramRead histogram_from_json(const json& j) {
  return HistogramJson::read(j);
}

}  // namespace karvold::results
