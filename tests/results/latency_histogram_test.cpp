// The latency histogram: its layout's bounds, percentiles against sorted
// samples, merging, the ends of the range, and damaged JSON forms.
#include "results/latency_histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace karvold::results {
namespace {

using nlohmann::json;
using H = LatencyHistogram;

constexpr std::uint64_t kUs = 1000;
constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kS = 1000000000;

H histogram_of(const std::vector<std::uint64_t>& values) {
  H h;
  for (std::uint64_t v : values) h.record(v);
  return h;
}

// Walks the whole layout: the first and last buckets contain the range's two ends, both ends of a
// bucket map back to its index, and each bucket starts where the one before stops. With no gap or
// overlap, a value in the range has exactly one bucket.
TEST(LatencyHistogram, LayoutCoversTheRangeInBucketsOfAtMostOnePercent) {
  EXPECT_LE(H::bucket_lower_ns(0), H::kLowestNs);
  EXPECT_GT(H::bucket_lower_ns(0) + H::bucket_width_ns(0), H::kLowestNs);
  const int last = H::kBuckets - 1;
  EXPECT_LE(H::bucket_lower_ns(last), H::kHighestNs);
  EXPECT_GT(H::bucket_lower_ns(last) + H::bucket_width_ns(last), H::kHighestNs);
  for (int i = 0; i < H::kBuckets; ++i) {
    const std::uint64_t lo = H::bucket_lower_ns(i), w = H::bucket_width_ns(i);
    // Bucket 0 is the tightest case, as 1 ns at 100 ns is exactly 1%. Later buckets may be wider
    // but stay under it, such as 2 ns at 256 ns, about 0.8%.
    ASSERT_LE(static_cast<double>(w), 0.01 * static_cast<double>(lo)) << "bucket " << i;
    ASSERT_EQ(H::bucket_of(lo), i);
    ASSERT_EQ(H::bucket_of(lo + w - 1), i);
    if (i + 1 < H::kBuckets) {
      ASSERT_EQ(H::bucket_lower_ns(i + 1), lo + w) << "bucket " << i;
    }
  }
}

// The sample value at rank ceil(q * n), q given in parts per thousand.
std::uint64_t sorted_sample_at(const std::vector<std::uint64_t>& sorted, std::uint64_t per_mille) {
  const std::uint64_t n = sorted.size();
  // Adding 999 before dividing rounds up in whole numbers, free of floating-point error: 999 per
  // mille of 65536 gives 65471463 / 1000 = 65471. Ranks start at 1, so `sorted` must not be empty.
  const std::uint64_t rank = std::max<std::uint64_t>(1, (per_mille * n + 999) / 1000);
  return sorted[rank - 1];
}

TEST(LatencyHistogram, PercentilesMatchSortedSamplesWithinTheStatedError) {
  // The standard fixes the engine's sequence but not the distributions' results, so samples may
  // differ between libraries. The expected values are therefore taken from the samples themselves.
  std::mt19937_64 rng(20261223);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> values;
  };
  std::vector<Case> cases;
  {
    // Log-uniform over the whole range.
    std::uniform_real_distribution<double> e(std::log(100.0), std::log(1e11));
    Case c{"log-uniform 100 ns..100 s", {}};
    for (int i = 0; i < 20000; ++i) c.values.push_back(std::llround(std::exp(e(rng))));
    cases.push_back(std::move(c));
  }
  {
    // Transfers of about a microsecond with a few 200 ms stalls.
    std::normal_distribution<double> fast(1200, 80);
    Case c{"1.2 us with stalls", {}};
    for (int i = 0; i < 65536; ++i) {
      // Indexes 7, 1007, ... 65007 make 66 stalls, kept distinct by adding i. The other 65470
      // samples are fast, so p99.9, at rank 65471, lands on the first stall while p99 stays among
      // the fast ones. The minimum of 150 keeps a negative double from reaching the unsigned cast.
      c.values.push_back(i % 1000 == 7 ? 200 * kMs + static_cast<std::uint64_t>(i)
                                       : static_cast<std::uint64_t>(std::max(150.0, fast(rng))));
    }
    cases.push_back(std::move(c));
  }
  cases.push_back({"few values", {130, 257, 99999, 3 * kS, 1000}});
  cases.push_back({"one value", {777 * kUs}});
  cases.push_back({"linear region", {100, 101, 101, 150, 200, 255, 255}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const H h = histogram_of(c.values);
    std::vector<std::uint64_t> sorted = c.values;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(h.count(), sorted.size());
    EXPECT_EQ(h.min_ns(), sorted.front());
    EXPECT_EQ(h.max_ns(), sorted.back());
    long double sum = 0;
    for (std::uint64_t v : sorted) sum += static_cast<long double>(v);
    EXPECT_DOUBLE_EQ(h.mean_ns(), static_cast<double>(sum / sorted.size()));
    for (std::uint64_t pm : {1, 10, 250, 500, 900, 990, 999, 1000}) {
      SCOPED_TRACE(::testing::Message() << "q = " << pm << "/1000");
      const std::uint64_t truth = sorted_sample_at(sorted, pm);
      const std::uint64_t got = *h.value_at_quantile(static_cast<double>(pm) / 1000);
      // Below 256 ns a bucket is 1 ns wide and reads back exactly. Above, a bucket reads as its
      // middle and is at most 1/128 of its lower bound wide, so the error stays under 1/256: 257
      // shares bucket 256..257, reads as 256, and is off by 1, just less than 257 / 256.
      if (truth < 256) {
        EXPECT_EQ(got, truth);
      } else {
        EXPECT_LT(std::abs(static_cast<double>(got) - static_cast<double>(truth)),
                  static_cast<double>(truth) / 256);
      }
    }
    const H::Percentiles p = h.percentiles();
    EXPECT_EQ(p.p50, *h.value_at_quantile(0.5));
    EXPECT_EQ(p.p90, *h.value_at_quantile(0.9));
    EXPECT_EQ(p.p99, *h.value_at_quantile(0.99));
    EXPECT_EQ(p.p999, *h.value_at_quantile(0.999));
    // The first and last ranks give the recorded minimum and maximum instead of a bucket's middle,
    // so 3 s comes back to the nanosecond in the "few values" case.
    EXPECT_EQ(*h.value_at_rank(1), sorted.front());
    EXPECT_EQ(*h.value_at_rank(h.count()), sorted.back());
  }
}

TEST(LatencyHistogram, RankRuleIsCeilingOfQTimesCount) {
  struct Case {
    double q;
    std::uint64_t n, rank;
  };
  // Where q * n is whole, as with 0.99 of 100, rounding noise in the product must not push the
  // rank up to 100. Otherwise it rounds up: 0.999 of 65536 is 65470.464 and gives 65471; 0.001 of
  // 10 gives 1.
  for (const Case& c : {Case{0.5, 1, 1}, Case{0.5, 2, 1}, Case{0.5, 3, 2}, Case{0.9, 10, 9},
                        Case{0.99, 100, 99}, Case{0.999, 1000, 999}, Case{0.999, 1001, 1000},
                        Case{0.999, 65536, 65471}, Case{0.001, 10, 1}, Case{1, 7, 7}}) {
    SCOPED_TRACE(::testing::Message() << c.q << " of " << c.n);
    EXPECT_EQ(H::rank_of(c.q, c.n), c.rank);
  }
  const H h = histogram_of({1000, 2000});
  // A q of 0 or above 1, a rank beyond the count and an empty histogram yield no value, so the
  // result must be tested before it is read. percentiles() has no such empty state: p99 of an
  // empty histogram is plain 0.
  EXPECT_FALSE(h.value_at_quantile(0));
  EXPECT_FALSE(h.value_at_quantile(1.5));
  EXPECT_FALSE(h.value_at_rank(3));
  EXPECT_FALSE(H{}.value_at_quantile(0.5));
  EXPECT_EQ(H{}.percentiles().p99, 0u);
}

TEST(LatencyHistogram, MergeIsTheHistogramOfTheUnion) {
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> d(std::log(50000.0), 1.5);
  std::vector<std::uint64_t> all;
  std::vector<H> parts(4);  // the fourth stays empty
  for (int i = 0; i < 30000; ++i) {
    // The six zeros, at i = 0, 5000, ... 25000, fall two to each of the first three parts, so the
    // merge has to add up below-range counts too.
    const std::uint64_t v = i % 5000 == 0 ? 0 : static_cast<std::uint64_t>(d(rng));
    all.push_back(v);
    parts[static_cast<std::size_t>(i % 3)].record(v);
  }
  all.push_back(200 * kS);
  parts[1].record(200 * kS);
  H merged;
  for (const H& p : parts) merged.merge(p);
  EXPECT_EQ(merged, histogram_of(all));
  // In either order.
  H reversed = parts[3];
  // The empty part is the target here and the last source in the loop above; in neither role may
  // it disturb the result.
  for (int i = 2; i >= 0; --i) reversed.merge(parts[static_cast<std::size_t>(i)]);
  EXPECT_EQ(reversed, merged);
}

// Values outside the range are kept in the first or last bucket and also counted in below_range or
// above_range; 100 ns and 100 s themselves count as inside.
TEST(LatencyHistogram, EndsOfTheRange) {
  struct Case {
    std::uint64_t ns;
    int bucket;
    std::uint64_t below, above;
    std::uint64_t reads;  // the value reported for it alone
  };
  const int last = H::kBuckets - 1;
  const std::uint64_t last_middle = H::bucket_lower_ns(last) + (H::bucket_width_ns(last) - 1) / 2;
  for (const Case& c :
       {Case{0, 0, 1, 0, 100}, Case{99, 0, 1, 0, 100}, Case{100, 0, 0, 0, 100},
        Case{101, 1, 0, 0, 101}, Case{100 * kS, last, 0, 0, last_middle},
        Case{100 * kS + 1, last, 0, 1, last_middle}, Case{3600 * kS, last, 0, 1, last_middle}}) {
    SCOPED_TRACE(::testing::Message() << c.ns << " ns");
    const H h = histogram_of({c.ns});
    EXPECT_EQ(h.bucket_count(c.bucket), 1u);
    EXPECT_EQ(h.below_range(), c.below);
    EXPECT_EQ(h.above_range(), c.above);
    EXPECT_EQ(*h.value_at_rank(1), c.ns);  // a lone value is its own min and max
    EXPECT_EQ(*h.value_at_quantile(0.5), c.ns);
    // Between a smaller and a larger value, its rank reads its bucket.
    const H between = histogram_of({c.ns < 5 * kUs ? 1 : 5 * kUs, c.ns, 500 * kS});
    // For 0 ns the companion 1 is really the larger, and for 3600 s the companion 500 s the
    // smaller, but each such pair shares an end bucket, so rank 2 of 3 still reads that bucket.
    EXPECT_EQ(*between.value_at_rank(2), c.reads);
  }
  // Implausible zeros among real values: counted, stated, read as 100 ns.
  const H zeros = histogram_of({0, 0, 0, 2 * kUs});
  EXPECT_EQ(zeros.below_range(), 3u);
  EXPECT_EQ(zeros.min_ns(), 0u);
  // The p50 of four values is rank 2, which reads bucket 0; only rank 1 would give the minimum of
  // 0.
  EXPECT_EQ(zeros.percentiles().p50, 100u);
}

TEST(LatencyHistogram, JsonRoundTripKeepsEverything) {
  // Nine values fill seven buckets, since the three 1000s share one. The 0 and the 500 s lie
  // outside the range and land in the first and last buckets.
  H h = histogram_of({0, 130, 257, 99999, 3 * kS, 1000, 1000, 1000, 500 * kS});
  const json j = histogram_to_json(h);
  EXPECT_EQ(j["layout"], json::parse(R"({"unit": "ns", "lowest_ns": 100,
      "highest_ns": 100000000000, "sub_bucket_bits": 7, "buckets": 3799})"));
  EXPECT_EQ(j["count"], 9);
  EXPECT_EQ(j["buckets"][0], json::array({0, 1}));
  EXPECT_EQ(j["buckets"].size(), 7u);
  const HistogramRead back = histogram_from_json(json::parse(j.dump()));
  ASSERT_TRUE(back.histogram) << back.error;
  EXPECT_EQ(*back.histogram, h);
  const HistogramRead empty = histogram_from_json(histogram_to_json(H{}));
  ASSERT_TRUE(empty.histogram) << empty.error;
  EXPECT_EQ(*empty.histogram, H{});
}

TEST(LatencyHistogram, DamagedJsonIsRejectedWithTheReason) {
  // A valid form: 400, 500, 600 ns.
  const json good = histogram_to_json(histogram_of({400, 500, 600}));
  ASSERT_TRUE(histogram_from_json(good).histogram);
  // The three values lie in different buckets, with indexes rising in this order; the out-of-order
  // and duplicate cases depend on that.
  const int i400 = H::bucket_of(400), i500 = H::bucket_of(500), i600 = H::bucket_of(600);
  struct Case {
    const char* name;
    json form;
    const char* reason;  // a part of the error text
  };
  auto with = [&](const char* key, json value) {
    json j = good;
    j[key] = std::move(value);
    return j;
  };
  auto without = [&](const char* key) {
    json j = good;
    j.erase(key);
    return j;
  };
  json other_layout = good;
  other_layout["layout"]["sub_bucket_bits"] = 8;
  // Several numbers sit just past a limit: index 3799 when the last is 3798, and count 4294967296,
  // which is 2^32. The out-of-range indexes carry a count of 3, so the sum still matches and only
  // the index is wrong. A sum_ns of 100 over three values means about 33 ns, below the minimum of
  // 400.
  const std::vector<Case> cases{
      {"not an object", json::array({1, 2}), "not a JSON object"},
      {"no layout", without("layout"), "\"layout\" is missing"},
      {"another layout", other_layout, "is not this program's"},
      {"no count", without("count"), "\"count\" is missing"},
      {"negative count", with("count", -3), "\"count\" is not a non-negative integer"},
      {"text count", with("count", "3"), "\"count\" is not"},
      {"fractional min", with("min_ns", 400.5), "\"min_ns\" is not"},
      {"no buckets", without("buckets"), "\"buckets\" is missing"},
      {"buckets an object", with("buckets", json::object()), "not an array"},
      {"index out of range", with("buckets", json::parse("[[3799, 3]]")), "outside the layout"},
      {"negative index", with("buckets", json::parse("[[-1, 3]]")), "outside the layout"},
      {"huge index", with("buckets", json::parse("[[18446744073709551615, 3]]")), "outside"},
      {"not a pair", with("buckets", json::parse("[[5]]")), "not an [index, count] pair"},
      {"fractional count", with("buckets", json::parse("[[5, 1.5]]")), "not an [index, count]"},
      {"zero count", with("buckets", json::array({json::array({i400, 0})})), "count 0"},
      {"count over 32 bits", with("buckets", json::array({json::array({i400, 4294967296})})),
       "count 4294967296"},
      {"indices out of order",
       with("buckets",
            json::array({json::array({i500, 1}), json::array({i400, 1}), json::array({i600, 1})})),
       "increasing order"},
      {"index twice",
       with("buckets",
            json::array({json::array({i400, 1}), json::array({i400, 1}), json::array({i600, 1})})),
       "increasing order"},
      {"counts short of count", with("count", 4), "sum to 3, not the stated count 4"},
      {"counts beyond count", with("count", 2), "sum to 3, not the stated count 2"},
      {"min outside the first bucket", with("min_ns", 450), "do not lie in the first and last"},
      {"max outside the last bucket", with("max_ns", 6000), "do not lie in the first and last"},
      {"below range more than bucket 0 holds", with("below_range", 1), "below or above"},
      {"above range more than the last holds", with("above_range", 2), "below or above"},
      {"mean outside min..max", with("sum_ns", 100), "mean"},
      {"empty with totals",
       [&] {
         json j = with("count", 0);
         j["buckets"] = json::array();
         return j;
       }(),
       "empty histogram with non-zero totals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HistogramRead r = histogram_from_json(c.form);
    EXPECT_FALSE(r.histogram);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
  }
}

TEST(LatencyHistogram, FullBucketDropsRatherThanWraps) {
  // A bucket at the largest count, as a merged record may hold it.
  json j = histogram_to_json(histogram_of({1000}));
  j["buckets"] = json::array({json::array({H::bucket_of(1000), H::kMaxCount})});
  // Count and sum have to change along with the bucket, or the reader rejects the form: bucket
  // counts must add up to count, and the mean, here 1000, must lie between min and max.
  j["count"] = H::kMaxCount;
  j["sum_ns"] = std::uint64_t{1000} * H::kMaxCount;
  const HistogramRead full = histogram_from_json(j);
  ASSERT_TRUE(full.histogram) << full.error;
  H h = *full.histogram;
  // This record finds its bucket full, so it raises dropped and leaves count alone. The next one
  // goes to another bucket and is counted, giving kMaxCount + 1.
  h.record(1000);
  h.record(2000);
  EXPECT_EQ(h.bucket_count(H::bucket_of(1000)), H::kMaxCount);
  EXPECT_EQ(h.count(), std::uint64_t{H::kMaxCount} + 1);
  EXPECT_EQ(h.dropped(), 1u);
  H merged = h;
  // Merging a copy of itself offers the full bucket kMaxCount more, all dropped; with one earlier
  // drop on each side that makes kMaxCount + 2. Count covers kept values only: kMaxCount in the
  // full bucket plus 2 in the other.
  merged.merge(h);
  EXPECT_EQ(merged.bucket_count(H::bucket_of(1000)), H::kMaxCount);
  EXPECT_EQ(merged.bucket_count(H::bucket_of(2000)), 2u);
  EXPECT_EQ(merged.count(), std::uint64_t{H::kMaxCount} + 2);
  EXPECT_EQ(merged.dropped(), std::uint64_t{H::kMaxCount} + 2);
  // The counts still sum to the count: the JSON form reads back.
  const HistogramRead back = histogram_from_json(histogram_to_json(merged));
  ASSERT_TRUE(back.histogram) << back.error;
  EXPECT_EQ(*back.histogram, merged);
}

}  // namespace
}  // namespace karvold::results
