#pragma once
// Internal to the select module: the exact shape tests and the grid over the candidates.
#include <string>
#include <vector>

#include "base/rect.h"
#include "base/value.h"
#include "render/bounds.h"

namespace zarv::select {

// A candidate: a node picked whole, and the matrix of its parent into surface coordinates.
struct Candidate {
  std::string id;
  Value node;
  Matrix parent;
  Box box;    // what it draws in, in surface coordinates (for "contain")
  Box reach;  // the box grown by its strokes and effects (for the grid)
};

struct Index {
  Value doc;  // the value the index was built from, compared by identity
  std::string surface, entered;
  bool found = false;  // the surface exists
  std::vector<Candidate> items;
  // A uniform grid over `world`: each cell lists the candidates whose reach overlaps it,
  // in paint order. Candidates without a box they can be trusted to stay in, and those
  // covering a large part of the grid, are in `everywhere` instead.
  Box world;
  int cols = 0, rows = 0;
  double cell_w = 1, cell_h = 1;
  std::vector<std::vector<int32_t>> cells;
  std::vector<int32_t> everywhere;
  // Each node's own box by record identity, handed from one build to the next so that a
  // rebuild after an edit measures only the records the edit replaced.
  render::LocalCache cache;
};

Index build_index(const Value& doc, std::string_view surface_id, std::string_view entered,
                  render::LocalCache cache = {});
// The candidates whose cells overlap `area`, each once, topmost first.
std::vector<int32_t> query(const Index& index, const Box& area);

// Whether the node (under its parent's matrix) is hit at `p`, within `tolerance` surface units.
bool hits(const Value& nodes, const Value& node, const Matrix& parent, Point p, double tolerance, int depth = 0);
// Whether any part of the node's shape lies inside `rect`.
bool touches(const Value& nodes, const Value& node, const Matrix& parent, const Box& rect, int depth = 0);

}  // namespace zarv::select
