// Rectangle index over shell envelopes.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ringloom {

// One stored closed rectangle and the position of its shell.
struct IndexedEnvelope {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  std::uint64_t index = 0;
};

class SpatialIndex2D {
 public:
  virtual ~SpatialIndex2D() = default;

  // Replaces `out` with the index of every stored rectangle that intersects the closed query
  // rectangle (touching counts), each once. The order depends only on the stored entries and the
  // query, never on threads or timing. Safe to call from many threads at once.
  virtual void locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                               std::vector<std::uint64_t>& out) const = 0;
};

// R-tree bulk-loaded once at construction (an empty tree when there is no entry).
class RStarBackend final : public SpatialIndex2D {
 public:
  explicit RStarBackend(const std::vector<IndexedEnvelope>& entries);
  ~RStarBackend() override;
  RStarBackend(RStarBackend&&) noexcept;
  RStarBackend& operator=(RStarBackend&&) noexcept;

  void locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                       std::vector<std::uint64_t>& out) const override;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

// Static packed tree of rectangles (sort-tile-recursive leaves of 16, built in parallel), for
// queries whose callers need only the set of hits. Every rectangle must be finite (min <= max, no
// NaN); then the hits of a query are exactly those RStarBackend yields for the same entries, in an
// order of their own (fixed by the entries and the query alone). Safe to query from many threads.
class PackedBoxIndex final : public SpatialIndex2D {
 public:
  explicit PackedBoxIndex(std::vector<IndexedEnvelope> entries);

  void locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                       std::vector<std::uint64_t>& out) const override;

 private:
  // levels_[0] holds the entries in tile order; node k of level l + 1 covers nodes
  // [16k, 16k + 16) of level l (fewer at the end). The last level is the root alone.
  std::vector<std::vector<IndexedEnvelope>> levels_;
};

// The rectangles in a plain list, each query testing every one: nothing to build, for a handful of
// queries. Hits as PackedBoxIndex gives them (every rectangle finite: those of RStarBackend), in
// list order. Safe to query from many threads.
class ScanBoxIndex final : public SpatialIndex2D {
 public:
  explicit ScanBoxIndex(std::vector<IndexedEnvelope> entries) : entries_(std::move(entries)) {}

  void locate_in_envelope_intersecting(double min_x, double min_y, double max_x, double max_y,
                                       std::vector<std::uint64_t>& out) const override;

 private:
  std::vector<IndexedEnvelope> entries_;
};

}  // namespace ringloom
