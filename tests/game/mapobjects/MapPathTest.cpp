// Map paths: the "Curve" text of the user XML, the curve through the points
// (its ends, one point, none, a closed loop) and the names a path file may
// be looked for under.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "game/mapobjects/MapPath.h"

using Corvane::Vector3;

namespace {

// One row of the parsing table. The two expectations are independent: "3," reads as true yet
// yields no points, and a row that reads false still expects an empty list.
struct CurveCase {
  const char* text;
  bool read;
  std::vector<Vector3> points;
};

// Exact comparison, with no tolerance. The sizes are compared first so that the index stays inside
// b.
bool Same(const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
  return true;
}

// The leading count does not bound the result: "7,(1,2,3)" gives one point and "0," followed by
// two triples gives both. The comma after the count is what decides success, so "3," reads and "3
// (0 0 0)" does not.
TEST(MapPathCurveText, ReadsTheTriplesAfterTheCount) {
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  const CurveCase cases[] = {
      {"3,(0, 0, 0),(10, 0, 0),(10,0,10)", true, {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}},
      {"7,(1,2,3)", true, {{1, 2, 3}}},
      {"0,(1,  2,\t3) junk ,(4,5,6),", true, {{1, 2, 3}, {4, 5, 6}}},
      // A bad triple is skipped; the reading goes on after it.
      {"2,(1,x,3),(4,5,6)", true, {{4, 5, 6}}},
      {"2,(nan,0,0),(4,5,6)", true, {{4, 5, 6}}},
      {"", false, {}},
      {"3 (0 0 0)", false, {}},
      {"3,", true, {}},
  };
  for (const CurveCase& c : cases) {
    // Starts with a stale point, so a row passes only if the parser empties the list, even when it
    // returns false.
    std::vector<Vector3> points{{9, 9, 9}};
    EXPECT_EQ(MapPath::ParseCurveText(c.text, &points), c.read) << c.text;
    EXPECT_TRUE(Same(points, c.points)) << c.text << " gave " << points.size() << " points";
  }
  // The capture spans the whole table, so this is a total: one for the triple with x, one for the
  // triple with nan.
  size_t warnings = 0;
  for (const std::string& text : log.Texts()) warnings += text.find("does not read") != std::string::npos;
  EXPECT_EQ(warnings, 2u) << "one warning per skipped triple";
}

TEST(MapPathCurve, EndsOnePointNoneAndClosedLoops) {
  MapPath path;
  path.SetPoints({});
  for (float t : {0.0f, 0.5f, 1.0f}) {
    EXPECT_EQ(path.GetPoint(t).x, 0.0f);
    EXPECT_EQ(path.GetTangent(t).x, 0.0f);
  }
  path.SetPoints({{3, 4, 5}});
  for (float t : {0.0f, 0.7f, 1.0f}) EXPECT_EQ(path.GetPoint(t).y, 4.0f);
  // Two stretches of 10 make the length 20, so t = 0.5 falls on the corner (10, 0, 0).
  path.SetPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
  EXPECT_FLOAT_EQ(path.GetLength(), 20.0f);
  EXPECT_EQ(path.GetPoint(0.0f).x, 0.0f);
  EXPECT_EQ(path.GetPoint(1.0f).z, 10.0f) << "the last key lies just under 1";
  const Vector3 middle = path.GetPoint(0.5f);
  EXPECT_NEAR(middle.x, 10.0f, 1e-3f);
  EXPECT_NEAR(middle.z, 0.0f, 1e-3f);
  // A loop: both ends carry (P1 - P(n-2)) / 4.
  path.SetPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 0}});
  const auto& keys = path.GetCurve().Keys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_FLOAT_EQ(keys.front().vTangent.x, 0.0f);
  // P1 is (10, 0, 0) and P(n-2) is (10, 0, 10), so the z part is (0 - 10) / 4 = -2.5.
  EXPECT_FLOAT_EQ(keys.front().vTangent.z, -2.5f);
  EXPECT_FLOAT_EQ(keys.back().vTangent.x, keys.front().vTangent.x);
  EXPECT_FLOAT_EQ(keys.back().vTangent.z, keys.front().vTangent.z);
  // A gap of 0.001 between the ends already makes the path open, so the first tangent becomes (10
  // - 0) / 4 = 2.5 along x.
  path.SetPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 0.001f}});
  EXPECT_FLOAT_EQ(path.GetCurve().Keys().front().vTangent.x, 2.5f) << "open: (P1 - P0) / 4";
  EXPECT_FLOAT_EQ(path.GetCurve().Keys().front().vTangent.z, 0.0f);
}

TEST(MapPathFiles, OnlyPlainNamesMakeFileNames) {
  for (const char* good : {"demo", "road 2", "a.b"}) EXPECT_TRUE(MapPath::IsSafeFileNamePart(good)) << good;
  // Two dots are refused even without a separator, while the single dot inside "a.b" passes.
  for (const char* bad : {"..", "a/b", "a\\b", "c:x", "../../etc"})
    EXPECT_FALSE(MapPath::IsSafeFileNamePart(bad)) << bad;
}

}  // namespace
