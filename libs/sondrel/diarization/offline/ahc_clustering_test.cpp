/*
 * Tests two layers of the same clustering: the C kernel, called directly for its linkage rows and
 * status codes, and `AHCClustering`, called through a fixture that also captures its log. The
 * kernel tests compare merges with a brute-force reference and with small inputs worked by hand.
 * The fixture tests look only at the final labels, the log lines and the trace intervals, so they
 * tie a kernel status to what a caller of `cluster` gets to see.
 */
#include "libs/sondrel/diarization/offline/ahc_clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/testing/capturing_log_sink.h"
#include "core/testing/centroid_linkage_reference.h"
#include "libs/sondrel/diarization/offline/cluster_kernel.h"

// C linkage keeps the name unmangled, so a definition compiled as C can satisfy this declaration
// at link time.
extern "C" int sondrel_cluster_kernel_header_compiles_as_c(void);

namespace sondrel {
namespace {

using korvello::LogLevel;

// The fixed seed gives the same points on each run with a given standard library. Sizes run from
// the smallest input that merges at all, n = 2, up to 200 points, so both the kernel's
// four-at-a-time distance path and its remainder loop are used.
TEST(ClusterKernel, MatchesTheBruteForceMergesOnRandomData) {
  std::mt19937_64 random(7);
  for (const auto& [n, dim] : {std::pair<std::size_t, std::size_t>{2, 1}, {5, 3}, {17, 2}, {40, 8}, {64, 16}, {150, 3}, {200, 24}}) {
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> data(n * dim);
    for (double& x : data) x = normal(random);
    std::vector<double> out(4 * (n - 1), -1.0);
    ASSERT_EQ(clusterkernel_compute_centroid_linkage(data.data(), n, dim, out.data(), out.size()), 0);
    const auto expected = korvello::testing::bruteForceCentroidLinkage(data, n, dim);
    for (std::size_t r = 0; r + 1 < n; ++r) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " dim=" << dim << " row " << r);
      EXPECT_EQ(out[r * 4 + 0], static_cast<double>(expected[r].a));
      EXPECT_EQ(out[r * 4 + 1], static_cast<double>(expected[r].b));
      // The tolerance is relative to the distance because rounding may differ between two ways of
      // summing; ids and sizes are whole numbers and must match exactly.
      EXPECT_NEAR(out[r * 4 + 2], expected[r].distance, 1e-12 * expected[r].distance);
      EXPECT_EQ(out[r * 4 + 3], static_cast<double>(expected[r].size));
    }
  }
}

TEST(ClusterKernel, WorkedExamplesAndTheCHeader) {
  const double line[] = {0.0, 1.0, 3.0};
  double out[8] = {};
  ASSERT_EQ(clusterkernel_compute_centroid_linkage(line, 3, 1, out, 8), 0);
  EXPECT_THAT(out, ::testing::ElementsAre(0, 1, 1.0, 2, 2, 3, 2.5, 3));

  const double pair[] = {0.0, 0.0, 3.0, 4.0};
  double two[4] = {};
  ASSERT_EQ(clusterkernel_compute_centroid_linkage(pair, 2, 2, two, 4), 0);
  EXPECT_THAT(two, ::testing::ElementsAre(0, 1, 5.0, 2));

  EXPECT_EQ(sondrel_cluster_kernel_header_compiles_as_c(), 1);
}

// The rows pin the order of the kernel's checks as well as its codes. Missing pointers come before
// n = 0, so null data with n = 0 is still status 1; n = 0 comes before dim = 0, so both being zero
// is status 0. Three points need 4 * 3 - 4 = 8 output values, so a capacity of 7 is refused.
TEST(ClusterKernel, StatusTable) {
  const double three[] = {0.0, 1.0, 3.0};
  std::vector<double> out(16, 42.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double withNan[] = {0.0, nan, 3.0};
  // The largest count that passes the size check. (big - 1) * big is just under 2^62 and still
  // fits 64 bits, but eight bytes for each value does not.
  constexpr std::size_t big = (std::size_t{1} << 31) - 1;
  struct Case {
    const char* name;
    const double* data;
    std::size_t n;
    std::size_t dim;
    double* out;
    std::size_t capacity;
    int status;
  } cases[] = {
      {"capacity 4n-5", three, 3, 1, out.data(), 7, 3},
      {"capacity 4n-4", three, 3, 1, out.data(), 8, 0},
      {"n = 1, capacity 0", three, 1, 1, out.data(), 0, 0},
      {"n = 0, dim = 0", three, 0, 0, out.data(), 0, 0},
      {"data missing, n = 0", nullptr, 0, 1, out.data(), 0, 1},
      {"out missing", three, 3, 1, nullptr, 8, 1},
      {"dim = 0", three, 3, 0, out.data(), 8, 1},
      {"n = 2^31", three, std::size_t{1} << 31, 1, out.data(), ~std::size_t{0}, 2},
      {"dim = 2^31", three, 3, std::size_t{1} << 31, out.data(), 8, 2},
      {"a NaN distance", withNan, 3, 1, out.data(), 8, 5},
      // (n − 1)·dim doubles cannot be counted in bytes: refused before any
      // allocation or read of the (tiny) data.
      {"oversized product", three, big, big, out.data(), 4 * big, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clusterkernel_compute_centroid_linkage(c.data, c.n, c.dim, c.out, c.capacity), c.status) << c.name;
  }
  // n = 1 writes nothing.
  std::vector<double> untouched(4, 42.0);
  ASSERT_EQ(clusterkernel_compute_centroid_linkage(three, 1, 1, untouched.data(), 0), 0);
  EXPECT_THAT(untouched, ::testing::Each(42.0));
}

// Captures log lines down to debug level, which the trace intervals use. `previous_` is
// initialised before the constructor body lowers the level, so the destructor can put the old
// level back for later tests.
class AHCClusteringTest : public ::testing::Test {
protected:
  AHCClusteringTest() : previous_(korvello::minimumLogLevel()) {
    korvello::setStandardErrorLogging(false);
    korvello::setMinimumLogLevel(LogLevel::debug);
  }
  ~AHCClusteringTest() override {
    korvello::setMinimumLogLevel(previous_);
    korvello::setStandardErrorLogging(true);
  }
  std::vector<std::string> lines(std::string_view category, LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.category == category && line.level == level) out.push_back(line.message);
    }
    return out;
  }

  LogLevel previous_;
  korvello::testing::CapturingLogSink log_;
  AHCClustering clustering_;
};

TEST_F(AHCClusteringTest, CutsTheDendrogramAtTheThreshold) {
  const std::vector<std::vector<double>> pairAndOrthogonal = {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  EXPECT_THAT(clustering_.cluster(pairAndOrthogonal, 0.6), ::testing::ElementsAre(0, 0, 1));
  // Scale does not matter: rows are made unit length first.
  EXPECT_THAT(clustering_.cluster({{0, 5, 0}, {2, 0, 0}, {3, 0.1, 0}}, 0.6), ::testing::ElementsAre(0, 1, 1));
  // Rows without a direction cannot be scaled to length 1, yet they must still share one cluster.
  EXPECT_THAT(clustering_.cluster({{0, 0}, {0, 0}, {0, 0}}, 0.6), ::testing::ElementsAre(0, 0, 0));
  // Two unit vectors are at most 2 apart, so a threshold of 2 joins even opposite directions.
  EXPECT_THAT(clustering_.cluster({{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, 2.0), ::testing::ElementsAre(0, 0, 0, 0));

  EXPECT_TRUE(clustering_.cluster({}, 0.6).empty());
  // The kernel refuses dim = 0, and the failure fallback would give 0, 1; the expected 0, 0 shows
  // that zero-length rows are not treated as a failure.
  EXPECT_THAT(clustering_.cluster({{}, {}}, 0.6), ::testing::ElementsAre(0, 0));
  EXPECT_THAT(clustering_.cluster({{4, 2}}, 0.6), ::testing::ElementsAre(0));

  // Labels follow first appearance along the rows.
  EXPECT_THAT(clustering_.cluster({{0, 1}, {1, 0}, {0, 1}, {1, 0.01}}, 0.5), ::testing::ElementsAre(0, 1, 0, 1));

  const auto trace = lines("PointsOfInterest", LogLevel::debug);
  // Five of the eight calls above have at least two rows of non-zero length. The empty,
  // zero-length and single-row inputs account for the other three, which open no interval.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "begin Agglomerative Hierarchical Clustering"), 5);
}

TEST_F(AHCClusteringTest, ThresholdGuards) {
  const std::vector<std::vector<double>> spread = {{1, 0}, {0, 1}, {-1, 0.2}, {0.7, 0.7}};
  const auto atTwo = clustering_.cluster(spread, 2.0);
  EXPECT_THAT(atTwo, ::testing::Each(0));
  EXPECT_EQ(clustering_.cluster(spread, 3.0), atTwo);
  EXPECT_THAT(clustering_.cluster(spread, -1.0), ::testing::ElementsAre(0, 1, 2, 3));
  // A kernel failure would also label these rows 0, 1, 2, 3, so this line proves that the labels
  // came from the clamped threshold.
  EXPECT_FALSE(log_.contains("clusterkernel failed"));
  EXPECT_TRUE(log_.contains("Clustering threshold 3.0 outside [0, 2]; clamping", LogLevel::error));
  EXPECT_TRUE(log_.contains("Clustering threshold -1.0 outside [0, 2]; clamping", LogLevel::error));

  // NaN keeps together only rows whose unit vectors coincide.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (1, 0), (2, 0) and (5, 0) all scale to (1, 0), so their distance is 0 and they merge even at
  // threshold 0.
  EXPECT_THAT(clustering_.cluster({{1, 0}, {2, 0}, {0, 1}, {5, 0}}, nan), ::testing::ElementsAre(0, 0, 1, 0));
  EXPECT_TRUE(log_.contains("Clustering threshold is NaN; disabling AHC merging"));
}

// Rows 0 and 2 are equal and would share a label in a successful run, so the labels 0, 1, 2 can
// only come from the fallback. The two trace lines show that the interval is closed on the failure
// path too.
TEST_F(AHCClusteringTest, KernelFailureGivesEveryEmbeddingItsOwnCluster) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(clustering_.cluster({{1, 0}, {nan, 1}, {1, 0}}, 0.6), ::testing::ElementsAre(0, 1, 2));
  EXPECT_THAT(lines("OfflineAHC", LogLevel::error), ::testing::ElementsAre("clusterkernel failed with status 5"));
  const auto trace = lines("PointsOfInterest", LogLevel::debug);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_TRUE(trace[1].starts_with("end Agglomerative Hierarchical Clustering")) << trace[1];
}

}  // namespace
}  // namespace sondrel
