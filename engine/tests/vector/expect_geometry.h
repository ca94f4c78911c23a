#pragma once
// Comparisons of geometry for the vector tests: anchors, handles and closing, within a
// tolerance, with the subpath and anchor named on failure.
#include <gtest/gtest.h>

#include <string>

#include "vector/geometry.h"

namespace zarv::vector {

inline void expect_near(Point a, Point b, double tolerance = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
}

inline void expect_same(const Geometry& a, const Geometry& b, double tolerance = 1e-9) {
  ASSERT_EQ(a.subpaths.size(), b.subpaths.size());
  for (size_t s = 0; s < a.subpaths.size(); ++s) {
    SCOPED_TRACE("subpath " + std::to_string(s));
    const auto& x = a.subpaths[s];
    const auto& y = b.subpaths[s];
    EXPECT_EQ(x.closed, y.closed);
    ASSERT_EQ(x.anchors.size(), y.anchors.size());
    for (size_t i = 0; i < x.anchors.size(); ++i) {
      SCOPED_TRACE("anchor " + std::to_string(i));
      expect_near(x.anchors[i].point, y.anchors[i].point, tolerance);
      ASSERT_EQ(x.anchors[i].in.has_value(), y.anchors[i].in.has_value());
      ASSERT_EQ(x.anchors[i].out.has_value(), y.anchors[i].out.has_value());
      if (x.anchors[i].in) expect_near(*x.anchors[i].in, *y.anchors[i].in, tolerance);
      if (x.anchors[i].out) expect_near(*x.anchors[i].out, *y.anchors[i].out, tolerance);
    }
  }
}

}  // namespace zarv::vector
