/*
 * Tests the containment rules: shared-edge and vertex-touch checks under each TouchPolicy, the
 * nesting filter's keep flags, the NearRings index of ring pairs that may touch, parent search for
 * holes in ContainmentForest under both hit orders, the box indexes, and the interior probe. The
 * helpers build closed rings at z 0 from corner lists; tests pass them as shells or, reversed, as
 * holes. The indexed paths are checked against plain loops over every pair of pieces, and the box
 * indexes against the R-tree, on hand-placed and seeded random inputs, so the indexed code must
 * match the simple code exactly.
 */
#include "containment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "containment/interior_probe.hpp"
#include "polygonizer/topology.hpp"
#include "containment/touch_rules.hpp"
#include "test_support.hpp"

namespace ringloom {
namespace {

// Closes the ring by repeating its first point, so four corners become five coordinates, all at z
// 0.
std::vector<Coord3D> ring(std::vector<std::pair<double, double>> pts) {
  std::vector<Coord3D> out;
  for (auto [x, y] : pts) out.push_back({x, y, 0.0});
  out.push_back(out.front());
  return out;
}

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1), counterclockwise when x0 < x1 and y0 < y1; tests
// reverse the result to get a hole.
std::vector<Coord3D> box(double x0, double y0, double x1, double y1) {
  return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A shell with only an exterior ring and no holes.
Polygon3D shell_of(std::vector<Coord3D> exterior) {
  Polygon3D p;
  p.exterior = std::move(exterior);
  return p;
}

// The name becomes the test-name suffix through the lambda below, so it must be letters, digits or
// underscores only, as GoogleTest requires.
struct ShareCase {
  const char* name;
  std::vector<Coord3D> a;
  std::vector<Coord3D> b;
  bool shares;
};

class SharedEdge : public ::testing::TestWithParam<ShareCase> {};

TEST_P(SharedEdge, DetectsOverlapsLongerThanTheTouchDistance) {
  EXPECT_EQ(rings_share_edge(GetParam().a, GetParam().b), GetParam().shares);
}

// Touching at one endpoint does not share an edge, but an overlap of 1e-6 along the line does;
// lying 1e-9 off the line already separates, a segment 1e-11 long is too short to share, and a
// vertex lying mid-edge is no shared edge.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedEdge,
    ::testing::Values(
        ShareCase{"WholeEdge", box(0, 0, 10, 10), box(0, 0, 2, 2), true},
        ShareCase{"EndpointOnlyOverlap", {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {2, 0, 0}}, false},
        ShareCase{"OverlapOf1e6", {{0, 0, 0}, {1, 0, 0}}, {{1 - 1e-6, 0, 0}, {2, 0, 0}}, true},
        ShareCase{"OffTheLineBy1e9", {{0, 0, 0}, {1, 0, 0}}, {{0.2, 1e-9, 0}, {0.8, 1e-9, 0}}, false},
        ShareCase{"TooShortToBeALine", {{0, 0, 0}, {1e-11, 0, 0}}, {{0, 0, 0}, {1e-11, 0, 0}}, false},
        ShareCase{"FewerThanTwoPoints", {{0, 0, 0}}, box(0, 0, 1, 1), false},
        ShareCase{"VertexOnEdgeMiddleIsNoShare", box(0, 0, 10, 10), ring({{5, 0}, {6, 1}, {4, 1}}), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The triangle's corner (0,0) is also a corner of the square: point touches are allowed under
// AllowPointTouchDisallowEdgeShare but rejected under TreatAnyTouchAsDisjoint; box(0,0,2,2)
// overlaps two of the square's edges, which AllowEdgeShare allows.
TEST(TouchPolicy, OnlyTreatAnyTouchRejectsVertexContact) {
  const auto outer = box(0, 0, 10, 10);
  const auto inner = ring({{0, 0}, {3, 1}, {1, 3}});
  EXPECT_TRUE(touch_policy_allows(TouchPolicy::AllowPointTouchDisallowEdgeShare, outer, inner));
  EXPECT_FALSE(touch_policy_allows(TouchPolicy::TreatAnyTouchAsDisjoint, outer, inner));
  EXPECT_TRUE(touch_policy_allows(TouchPolicy::AllowEdgeShare, outer, box(0, 0, 2, 2)));
  // A vertex on the middle of an edge is no vertex touch.
  EXPECT_TRUE(touch_policy_allows(TouchPolicy::TreatAnyTouchAsDisjoint, outer, ring({{5, 0}, {6, 1}, {4, 1}})));
}

// Two equal squares share every edge: with AllowEdgeShare the second is dropped, while the other
// two policies keep both.
TEST(NestingFilter, IdenticalShellsDependOnThePolicy) {
  const std::vector<Polygon3D> shells{shell_of(box(0, 0, 4, 4)), shell_of(box(0, 0, 4, 4))};
  const ContainmentForest forest(shells);
  EXPECT_EQ(nesting_keep_flags(forest, shells, TouchPolicy::AllowEdgeShare), (std::vector<bool>{true, false}));
  EXPECT_EQ(nesting_keep_flags(forest, shells, TouchPolicy::AllowPointTouchDisallowEdgeShare),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(nesting_keep_flags(forest, shells, TouchPolicy::TreatAnyTouchAsDisjoint), (std::vector<bool>{true, true}));
}

TEST(NestingFilter, NearlyEqualAreasCountTheLowerIndexAsContainer) {
  // Shell 1 is larger by far less than 1e-9: each counts as containing the other.
  const double eps = 1e-12;
  // The second shell is taller by eps/2 = 5e-13, so its area is larger by 2 × 5e-13 = 1e-12. In
  // this order both are dropped; after the swap the taller shell is at index 0 and only index 1 is
  // dropped, so the outcome follows index order, not the tiny area difference.
  std::vector<Polygon3D> shells{shell_of(box(0, 0, 2, 5)), shell_of(box(0, 0, 2, 5 + eps / 2))};
  ContainmentForest forest(shells);
  EXPECT_EQ(nesting_keep_flags(forest, shells, TouchPolicy::AllowEdgeShare), (std::vector<bool>{false, false}));
  std::swap(shells[0], shells[1]);
  ContainmentForest swapped(shells);
  EXPECT_EQ(nesting_keep_flags(swapped, shells, TouchPolicy::AllowEdgeShare), (std::vector<bool>{true, false}));
}

// Rings placed to touch in every way the rules know, and ways close to them: whole and partial
// shared edges, edges 5e-11 and 1e-9 off each other, vertices 5e-11 and 1e-9 apart, a vertex on
// the middle of an edge, nested and far rings; around the origin and far from it.
std::vector<Polygon3D> touching_rings(double offset) {
  // A fixed seed makes the jitter, and so the rings, the same for every offset; only case 0 uses
  // it.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<Polygon3D> out;
  const auto add = [&](std::vector<std::pair<double, double>> pts) {
    // The offset is added after the small gaps are built. At -3e9 adjacent doubles are about
    // 4.8e-7 apart, so the 5e-11 and 1e-9 gaps round away there and those pairs meet exactly.
    for (auto& [x, y] : pts) x += offset, y += offset;
    out.push_back(shell_of(ring(std::move(pts))));
  };
  // Cells lie 10 apart on a lattice 8 wide, and each cell's rings reach at most 6 beyond its
  // corner, so rings of different cells never come near. Each cell adds its square and then its
  // partner, so shells 2c and 2c+1 are cell c's pair.
  for (int cell = 0; cell < 40; ++cell) {
    const double x = 10.0 * (cell % 8), y = 10.0 * (cell / 8);
    add({{x, y}, {x + 4, y}, {x + 4, y + 4}, {x, y + 4}});
    switch (cell % 8) {
      case 0: add({{x + 4, y}, {x + 6, y + 1 + jitter(rng)}, {x + 4, y + 4}}); break;          // whole edge
      case 1: add({{x + 4, y + 1}, {x + 6, y + 2}, {x + 4, y + 3}}); break;                    // part of an edge
      case 2: add({{x + 4 + 5e-11, y}, {x + 6, y + 2}, {x + 4 + 5e-11, y + 4}}); break;        // just off
      case 3: add({{x + 4 + 1e-9, y}, {x + 6, y + 2}, {x + 4 + 1e-9, y + 4}}); break;          // off
      case 4: add({{x + 4 + 5e-11, y + 4 + 5e-11}, {x + 6, y + 5}, {x + 5, y + 6}}); break;    // vertices
      case 5: add({{x + 4 + 1e-9, y + 4}, {x + 6, y + 5}, {x + 5, y + 6}}); break;             // apart
      case 6: add({{x + 4, y + 2}, {x + 6, y + 1}, {x + 6, y + 3}}); break;                    // vertex on edge
      default: add({{x + 1, y + 1}, {x + 3, y + 1}, {x + 3, y + 3}, {x + 1, y + 3}}); break;   // nested
    }
  }
  return out;
}

// The parameter is the offset passed to touching_rings.
class NearRingsCases : public ::testing::TestWithParam<double> {};

// Every pair that some rule rejects is near; rings far apart are not.
TEST_P(NearRingsCases, EveryTouchingPairIsNear) {
  const std::vector<Polygon3D> shells = touching_rings(GetParam());
  const NearRings near(shells);
  std::size_t touching = 0, near_pairs = 0;
  for (std::size_t a = 0; a < shells.size(); ++a) {
    for (std::size_t b = 0; b < shells.size(); ++b) {
      if (a == b) continue;
      // A pair counts as touching when the strictest policy rejects it; both orders of each pair
      // are checked.
      const bool touch = !touch_policy_allows(TouchPolicy::TreatAnyTouchAsDisjoint, shells[a].exterior, shells[b].exterior);
      if (touch) {
        ++touching;
        EXPECT_TRUE(near.may_touch(a, b)) << a << " " << b;
      }
      near_pairs += near.may_touch(a, b) ? 1 : 0;
    }
  }
  // More than 20 touching pairs make sure the cases were produced, and fewer near pairs than four
  // times the touching ones bound how many extra pairs the index may report.
  EXPECT_GT(touching, 20u);
  EXPECT_LT(near_pairs, 4 * touching);
}

INSTANTIATE_TEST_SUITE_P(Offsets, NearRingsCases, ::testing::Values(0.0, 1e6, -3e9));

// The touch rules as plain loops over every pair of pieces, to check the indexed ones against.
bool share_edge_every_pair(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  for (std::size_t k = 0; k + 1 < a.size(); ++k) {
    const double dx = a[k + 1].x - a[k].x, dy = a[k + 1].y - a[k].y, l2 = dx * dx + dy * dy;
    // Pieces of a no longer than the touch distance are skipped: they give no direction to measure
    // along.
    if (l2 <= kTouchDistanceSquared) continue;
    for (std::size_t m = 0; m + 1 < b.size(); ++m) {
      const double vpx = b[m].x - a[k].x, vpy = b[m].y - a[k].y;
      const double vqx = b[m + 1].x - a[k].x, vqy = b[m + 1].y - a[k].y;
      const double cp = vpy * dx - vpx * dy, cq = vqy * dx - vqx * dy;
      // The cross products are the perpendicular distances times the length of a, hence the
      // comparison with l2 times the squared distance. The negated form also skips a piece when
      // any value is NaN, since every comparison with NaN is false.
      if (!(cp * cp <= l2 * kTouchDistanceSquared && cq * cq <= l2 * kTouchDistanceSquared)) continue;
      const double tp = (vpx * dx + vpy * dy) / l2, tq = (vqx * dx + vqy * dy) / l2;
      const double lo = std::fmax(std::fmin(tp, tq), 0.0), hi = std::fmin(std::fmax(tp, tq), 1.0);
      if (lo < hi && (hi - lo) * (hi - lo) * l2 > kTouchDistanceSquared) return true;
    }
  }
  return false;
}

// Any vertex of a within the touch distance of any vertex of b counts as a touch, including the
// repeated closing vertex.
bool vertices_touch_every_pair(const std::vector<Coord3D>& a, const std::vector<Coord3D>& b) {
  for (const Coord3D& p : a) {
    for (const Coord3D& q : b) {
      if ((p.y - q.y) * (p.y - q.y) + (p.x - q.x) * (p.x - q.x) <= kTouchDistanceSquared) return true;
    }
  }
  return false;
}

// Each edge cut into `pieces` collinear pieces, so that the rings have many segments near each other.
std::vector<Coord3D> densified(const std::vector<Coord3D>& ring, int pieces) {
  std::vector<Coord3D> out;
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
    for (int i = 0; i < pieces; ++i) {
      const double t = static_cast<double>(i) / pieces;
      out.push_back({ring[k].x + t * (ring[k + 1].x - ring[k].x), ring[k].y + t * (ring[k + 1].y - ring[k].y), 0.0});
    }
  }
  out.push_back(ring.back());
  return out;
}

// The rules meet only pieces whose boxes come near each other; they answer as the loops over every
// pair do, for rings with few pieces and with many (the sorted search), and for rings the boxes cannot
// bound (NaN, huge coordinates).
TEST_P(NearRingsCases, IndexedTouchRulesAnswerAsEveryPair) {
  const std::vector<Polygon3D> shells = touching_rings(GetParam());
  std::size_t shares = 0, touches = 0;
  // One piece per edge and 150 pieces per edge, the latter taking the sorted search.
  for (const int pieces : {1, 150}) {
    for (std::size_t c = 0; c + 1 < shells.size(); c += 2) {
      // Each cell's pair both ways, and the pair against the next cell's square.
      for (const auto& [i, j] : {std::pair{c, c + 1}, std::pair{c + 1, c}, std::pair{c, (c + 2) % shells.size()}}) {
        const auto a = densified(shells[i].exterior, pieces), b = densified(shells[j].exterior, pieces);
        const bool share = share_edge_every_pair(a, b), touch = vertices_touch_every_pair(a, b);
        EXPECT_EQ(rings_share_edge(a, b), share) << i << " " << j << " " << pieces;
        // The strictest policy must allow a pair exactly when the loops find neither a shared edge
        // nor a vertex touch.
        EXPECT_EQ(touch_policy_allows(TouchPolicy::TreatAnyTouchAsDisjoint, a, b), !share && !touch)
            << i << " " << j << " " << pieces;
        shares += share, touches += touch;
      }
    }
  }
  // Both counts must be well above zero so each rule is met often.
  EXPECT_GT(shares, 10u);
  EXPECT_GT(touches, 10u);
  // Short pieces on one long segment that starts far to their left, among many others far away.
  std::vector<std::pair<double, double>> long_edge{{-10, 0}, {14, 0}};
  for (int i = 0; i < 200; ++i) long_edge.push_back({14.0 - 0.1 * i, 20.0 + (i % 2)});
  const auto long_ring = ring(long_edge), short_pieces = densified(box(0, 0, 4, 4), 150);
  EXPECT_TRUE(share_edge_every_pair(short_pieces, long_ring));
  EXPECT_TRUE(rings_share_edge(short_pieces, long_ring));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto square = box(0, 0, 4, 4);
  // A NaN vertex, and a vertex at 1e305 whose squared differences overflow to infinity, both ways
  // round: the indexed rule must agree with the loops on each.
  for (const auto& odd : {ring({{4, 0}, {nan, 1}, {4, 4}}), ring({{4, 0}, {1e305, 1}, {4, 4}})}) {
    EXPECT_EQ(rings_share_edge(square, odd), share_edge_every_pair(square, odd));
    EXPECT_EQ(rings_share_edge(odd, square), share_edge_every_pair(odd, square));
  }
}

TEST(NearRings, ARingBeyondTheFloatRangeIsNearEveryRing) {
  // The third ring reaches y = 2e301, beyond the float range of about 3.4e38; it must be near both
  // others, while the unit squares at (0,0) and (5,5) are not near.
  const std::vector<Polygon3D> shells{shell_of(box(0, 0, 1, 1)), shell_of(box(5, 5, 6, 6)),
                                      shell_of(box(2, 2, 3, 2e301))};
  const NearRings near(shells);
  EXPECT_FALSE(near.may_touch(0, 1));
  EXPECT_TRUE(near.may_touch(0, 2));
  EXPECT_TRUE(near.may_touch(2, 1));
}

// Deep nesting (contour-like rings), some sharing an edge with the next: the flags with the near-ring
// index equal those of the plain tests under every policy.
TEST(NestingFilter, DeepNestingGivesTheSameFlagsWithTheNearRingIndex) {
  std::vector<Polygon3D> shells;
  for (int k = 1; k <= 120; ++k) {
    // Square k has half-width k and 16 points per side. For k = 10 the bottom drops to y = -11,
    // the bottom of square 11, so they share the line from x = -10 to 10.
    const double lo = k % 10 == 0 ? -(k + 1.0) : -k;  // every tenth shares the next one's bottom line
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 16; ++i) pts.push_back({-k + 2.0 * k * i / 16, lo});
    for (int i = 0; i < 16; ++i) pts.push_back({k, lo + (k - lo) * i / 16});
    for (int i = 0; i < 16; ++i) pts.push_back({k - 2.0 * k * i / 16, k});
    for (int i = 0; i < 16; ++i) pts.push_back({-k, k - (k - lo) * i / 16});
    shells.push_back(shell_of(ring(pts)));
  }
  // Shuffled with a fixed seed so index order does not follow nesting depth.
  std::shuffle(shells.begin(), shells.end(), std::mt19937_64(5));
  const ContainmentForest forest(shells);
  for (const TouchPolicy policy : {TouchPolicy::AllowPointTouchDisallowEdgeShare, TouchPolicy::TreatAnyTouchAsDisjoint,
                                   TouchPolicy::AllowEdgeShare}) {
    // The run with infinity as the last argument is the reference; the run with 0.0 must match it
    // for each policy, and more than 40 of the 120 shells must be kept so the comparison is not
    // trivial.
    const std::vector<bool> plain = nesting_keep_flags(forest, shells, policy, std::numeric_limits<double>::infinity());
    EXPECT_EQ(nesting_keep_flags(forest, shells, policy, 0.0), plain);
    EXPECT_GT(std::count(plain.begin(), plain.end(), true), 40);
  }
}

TEST(FindParent, PicksTheSmallestShellAboveTheHoleAreaAndSkipsEqualArea) {
  const std::vector<Polygon3D> shells{shell_of(box(0, 0, 10, 10)), shell_of(box(1, 1, 9, 9)),
                                      shell_of(box(3, 3, 5, 5))};
  const ContainmentForest forest(shells);
  const auto policy = TouchPolicy::AllowPointTouchDisallowEdgeShare;
  // Reversed to run clockwise, as holes do. It equals shell 2 with area 4, so the answer is shell
  // 1, area 64, not the equal-area shell 2 or the larger shell 0; an empty hole has no parent.
  std::vector<Coord3D> hole = box(3, 3, 5, 5);
  std::reverse(hole.begin(), hole.end());
  EXPECT_EQ(forest.find_parent(shells, hole, policy), std::optional<std::uint64_t>(1));
  EXPECT_EQ(forest.find_parent(shells, {}, policy), std::nullopt);
  // A shell exceeding the hole by no more than 1e-6 is never its parent.
  const std::vector<Polygon3D> close{shell_of(box(0, 0, 1, 1 + 5e-7))};
  const ContainmentForest close_forest(close);
  std::vector<Coord3D> unit = box(0, 0, 1, 1);
  std::reverse(unit.begin(), unit.end());
  EXPECT_EQ(close_forest.find_parent(close, unit, TouchPolicy::AllowEdgeShare), std::nullopt);
}

// Two equal shells both contain the hole; the parent must be the first one the R-tree returns for
// the hole's box, whichever index that is.
TEST(FindParent, EqualCandidatesGoToTheFirstTheIndexYields) {
  const std::vector<Polygon3D> shells{shell_of(box(0, 0, 10, 10)), shell_of(box(0, 0, 10, 10))};
  const ContainmentForest forest(shells);
  std::vector<std::uint64_t> order;
  forest.shell_index->locate_in_envelope_intersecting(4, 4, 5, 5, order);
  ASSERT_EQ(order.size(), 2u);
  std::vector<Coord3D> hole = box(4, 4, 5, 5);
  std::reverse(hole.begin(), hole.end());
  EXPECT_EQ(forest.find_parent(shells, hole, TouchPolicy::AllowEdgeShare), std::optional<std::uint64_t>(order[0]));
}

TEST(FindParent, EqualCandidatesFoundWithoutTreeOrderAreSettledByTheTree) {
  // Two identical shells both pass for the hole: the unordered index cannot choose, so the hole
  // search hands the hole to the R-tree and gets the R-tree's answer.
  const std::vector<Polygon3D> shells{shell_of(box(0, 0, 10, 10)), shell_of(box(20, 0, 30, 10)),
                                      shell_of(box(0, 0, 10, 10))};
  std::vector<Coord3D> inside = box(4, 4, 5, 5);
  std::reverse(inside.begin(), inside.end());
  std::vector<Coord3D> alone = box(24, 4, 25, 5);
  std::reverse(alone.begin(), alone.end());
  // HitOrder::Any with finite boxes keeps the unordered index. The inside hole fits both identical
  // shells and is marked ambiguous; the alone hole lies only in shell 1 and gets it directly.
  const ContainmentForest any(shells, HitOrder::Any);
  ASSERT_EQ(any.hit_order, HitOrder::Any);
  EXPECT_TRUE(any.search_parent(shells, inside, TouchPolicy::AllowEdgeShare).ambiguous);
  EXPECT_EQ(any.search_parent(shells, alone, TouchPolicy::AllowEdgeShare).parent, std::optional<std::uint64_t>(1));

  const ContainmentForest tree(shells);
  std::vector<Polygon3D> holes{shell_of(inside), shell_of(alone)};
  PolygonizerOptions options;
  options.containment.touch_policy = TouchPolicy::AllowEdgeShare;
  // Pairs come back in hole order; the ambiguous hole's parent must equal the answer of a forest
  // with R-tree order.
  const auto pairs = establish_topology(holes, any, shells, options);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, tree.find_parent(shells, inside, TouchPolicy::AllowEdgeShare));
  EXPECT_EQ(pairs[1].first, std::optional<std::uint64_t>(1));

  // A rectangle that is not finite keeps the R-tree.
  const std::vector<Polygon3D> unbounded{shell_of(box(0, 0, INFINITY, 1))};
  EXPECT_EQ(ContainmentForest(unbounded, HitOrder::Any).hit_order, HitOrder::RTree);
}

TEST(FindParent, AForestForGivenHolesBuildsOnlyTheRingsTheyReachAndFindsTheSameParents) {
  // A row of unit cells, a frame around cells 2..4, holes inside cells 3 and 8, and a hole around
  // cells 0..9 that is larger than every shell.
  std::vector<Polygon3D> shells;
  for (int i = 0; i < 10; ++i) shells.push_back(shell_of(box(i, 0, i + 1, 1)));
  shells.push_back(shell_of(box(1.5, -1, 5.5, 2)));
  std::vector<Polygon3D> holes;
  // Each hole is a box reversed to run clockwise.
  for (const std::vector<Coord3D>& ring : {box(3.25, 0.25, 3.75, 0.75), box(8.25, 0.25, 8.75, 0.75), box(0, 0, 10, 1)}) {
    std::vector<Coord3D> hole = ring;
    std::reverse(hole.begin(), hole.end());
    holes.push_back(shell_of(hole));
  }
  const ContainmentForest all(shells);
  for (const HitOrder order : {HitOrder::RTree, HitOrder::Any}) {
    // Under both hit orders, only shells 3, 8 and the frame 10 get rings built, and each hole's
    // parent must equal the one from the forest built over all shells.
    const ContainmentForest reached(shells, order, ShellRingsFor{&holes});
    std::vector<std::size_t> built;
    for (std::size_t k = 0; k < shells.size(); ++k) {
      if (reached.shell_rings[k]) built.push_back(k);
    }
    EXPECT_EQ(built, (std::vector<std::size_t>{3, 8, 10}));
    for (const Polygon3D& hole : holes) {
      const auto expected = all.find_parent(shells, hole.exterior, TouchPolicy::AllowEdgeShare);
      EXPECT_EQ(reached.search_parent(shells, hole.exterior, TouchPolicy::AllowEdgeShare).parent, expected);
    }
    // The hole in cell 3 goes to shell 3, area 1, not to the frame around it, area 12.
    EXPECT_EQ(all.find_parent(shells, holes[0].exterior, TouchPolicy::AllowEdgeShare), std::optional<std::uint64_t>(3));
  }
  // An empty hole list builds no rings at all.
  const std::vector<Polygon3D> none;
  const ContainmentForest empty(shells, HitOrder::Any, ShellRingsFor{&none});
  EXPECT_TRUE(std::none_of(empty.shell_rings.begin(), empty.shell_rings.end(), [](const auto& r) { return r.has_value(); }));
}

TEST(PackedAndScanBoxIndex, HitTheSameRectanglesAsTheRTree) {
  // Small integer coordinates make many rectangles touch, coincide or shrink to points and lines.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> coord(0, 40);
  std::uniform_int_distribution<int> extent(0, 6);
  // Sizes include the empty index, a single entry and counts on either side of 16, up to 5000.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 300u, 5000u}) {
    std::vector<IndexedEnvelope> entries;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = coord(rng), y = coord(rng);
      // Ids are i*3+1, so they differ from positions; an extent of 0 gives points and lines.
      entries.push_back({x, y, x + extent(rng), y + extent(rng), i * 3 + 1});
    }
    const RStarBackend tree(entries);
    const PackedBoxIndex packed(entries);
    const ScanBoxIndex scan(entries);
    std::vector<std::uint64_t> expected, actual, scanned;
    for (int q = 0; q < 200; ++q) {
      const double x = coord(rng), y = coord(rng);
      const double w = extent(rng), h = extent(rng);
      tree.locate_in_envelope_intersecting(x, y, x + w, y + h, expected);
      packed.locate_in_envelope_intersecting(x, y, x + w, y + h, actual);
      scan.locate_in_envelope_intersecting(x, y, x + w, y + h, scanned);
      // All three results are sorted before comparing, since only the set of hits must match, not
      // their order.
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
      std::sort(scanned.begin(), scanned.end());
      ASSERT_EQ(actual, expected) << n << " entries, query " << q;
      ASSERT_EQ(scanned, expected) << n << " entries, query " << q;
    }
  }
}

TEST(RStarBackend, TouchingRectanglesIntersectAndOrderRepeats) {
  const RStarBackend index({{0, 0, 1, 1, 0}, {1, 1, 2, 2, 1}, {5, 5, 6, 6, 2}});
  std::vector<std::uint64_t> hits;
  // A query at the point (1,1) touches the corners of the first two boxes, and touching counts as
  // intersecting.
  index.locate_in_envelope_intersecting(1, 1, 1, 1, hits);
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<std::uint64_t>{0, 1}));
  const RStarBackend empty({});
  // Hits still holds {0, 1} from the last query, so this also checks that a query replaces the
  // output rather than adding to it.
  empty.locate_in_envelope_intersecting(0, 0, 10, 10, hits);
  EXPECT_TRUE(hits.empty());
}

TEST(InteriorProbe, TriangleProbeStepsInsideTheFirstCorner) {
  // The probe sits 4e-9 along each axis from the corner (0,0); the tolerance of 1e-22 asks for
  // almost exactly that point.
  const auto p = guaranteed_interior_probe(ring({{0, 0}, {4, 0}, {0, 4}}));
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, 4e-9, 1e-22);
  EXPECT_NEAR(p->y, 4e-9, 1e-22);
}

TEST(InteriorProbe, ClockwiseRingsAlsoGetAnInteriorPoint) {
  // Reversing makes the square clockwise; the probe must still lie strictly inside it.
  auto r = ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  std::reverse(r.begin(), r.end());
  const auto p = guaranteed_interior_probe(r);
  ASSERT_TRUE(p);
  EXPECT_GT(p->x, 0.0);
  EXPECT_LT(p->x, 4.0);
  EXPECT_GT(p->y, 0.0);
  EXPECT_LT(p->y, 4.0);
}

TEST(InteriorProbe, NoneForDegenerateRings) {
  // No probe for a ring that only goes out and back, for a triangle with legs 1e-7 (area 5e-15),
  // or for an empty ring.
  EXPECT_FALSE(guaranteed_interior_probe({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}));
  EXPECT_FALSE(guaranteed_interior_probe(ring({{0, 0}, {1e-7, 0}, {0, 1e-7}})));
  EXPECT_FALSE(guaranteed_interior_probe({}));
}

}  // namespace
}  // namespace ringloom
