// Paths: reading "resources/paths/<name>.path" from the disk under the data
// root, refusing files whose size does not match their count, the curve
// through the points, the script method and the path manager with its list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/resources/Path.h"
#include "engine/resources/ResourceModelFixture.h"

namespace PathTests {

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// The points of the demo data's path "demo": a closed loop. The committed
// file is what Path::MakeFile writes for them; setting
// CORVANE_WRITE_DEMO_PATH=1 makes PathDemo.TheCommittedDemoFile write it.
const std::vector<Vector3> kDemoPoints = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}, {0, 0, 0}};

// Writes the low byte first whatever the byte order of the host, so 5 becomes 05 00 00 00.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}
// Copies the bit pattern rather than the value, so NaN and infinity reach the file unchanged.
std::string F32(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return U32(bits);
}
// Eight bytes: the version, then the count. The count is signed so that a test can write a
// negative one; -1 goes out as four ff bytes.
std::string Header(uint32_t version, int32_t count) { return U32(version) + U32(static_cast<uint32_t>(count)); }
// Twelve bytes a point, x, y, z, with nothing between points. The count in the header is not
// derived from this list, so tests can make the two disagree.
std::string Points(const std::vector<Vector3>& points) {
  std::string s;
  for (const Vector3& p : points) s += F32(p.x) + F32(p.y) + F32(p.z);
  return s;
}

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Gives each test a path manager and an empty paths directory. Tests put their files there before
// Start() and make the paths after it, since making a path reads its file.
class PathTest : public ResourceModelTest {
 protected:
  // The base fixture is set up first, because the manager and the directories are added to what it
  // prepares. The outer directory is made before the inner one.
  void SetUp() override {
    ResourceModelTest::SetUp();
    m_pPaths = AddManager<PathManager>();
    MakeDir("resources");
    MakeDir("resources/paths");
  }
  // The cast gives null for a resource of another class, so callers assert the result before using
  // it.
  Path* MakePath(const char* name) { return dynamic_cast<Path*>(m_pPaths->GetOrCreate(name, "Path")); }
  void PutPath(const std::string& name, const std::string& bytes) { Put("resources/paths/" + name + ".path", bytes); }

  PathManager* m_pPaths = nullptr;
};

TEST_F(PathTest, TheManagerFilesItsClassesAndIsReachable) {
  EXPECT_EQ(PathManager::Get(), m_pPaths);
  ASSERT_NE(m_pPaths->GetChild("Path"), nullptr);
  ASSERT_NE(m_pPaths->GetChild("PathInstance"), nullptr);
  EXPECT_STREQ(m_pPaths->GetClassName(), "PathManagerBase");
  EXPECT_EQ(m_pPaths->GetNodeKind(), NODE_PLUGIN);
  EXPECT_STREQ(m_pPaths->GetListName(), "Path");
  EXPECT_TRUE(m_pPaths->HasResourceList());
}

TEST_F(PathTest, PointsFromTheFileGiveLengthKeyTimesAndEnds) {
  const std::vector<Vector3> points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  PutPath("corner", Header(1, 3) + Points(points));
  Start();
  Path* path = MakePath("corner");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetNumPoints(), 3);
  ASSERT_EQ(path->GetPoints().size(), 3u);
  ExpectNear(path->GetPoints()[2], {10, 10, 0});
  EXPECT_FLOAT_EQ(path->GetTotalLength(), 20.0f);
  const auto& keys = path->GetCurve().Keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_FLOAT_EQ(keys[0].fTime, 0.0f);
  // The length so far is divided by the total plus 0.00001, here 10 / 20.00001. The small addition
  // keeps the last key just under 1.
  EXPECT_FLOAT_EQ(keys[1].fTime, 10.0f / 20.00001f);
  EXPECT_FLOAT_EQ(keys[2].fTime, 20.0f / 20.00001f);
  EXPECT_LT(keys[2].fTime, 1.0f);
  for (const PathCurveKey& key : keys) EXPECT_EQ(key.iType, PathCurve::KEY_CUBIC);
  EXPECT_EQ(path->GetCurve().GetDefaultKeyType(), PathCurve::KEY_CUBIC);
  // Each tangent is a quarter of the step between neighbours: (P1 - P0) / 4 at the start, (P2 -
  // P0) / 4 = (2.5, 2.5, 0) in the middle and (P2 - P1) / 4 at the end.
  ExpectNear(keys[0].vTangent, {2.5f, 0, 0});
  ExpectNear(keys[1].vTangent, {2.5f, 2.5f, 0});
  ExpectNear(keys[2].vTangent, {0, 2.5f, 0});

  ExpectNear(path->GetPointAt(0.0f), points[0]);
  ExpectNear(path->GetPointAt(-3.0f), points[0]);
  // The last key lies below 1, so t = 1 is past it and gives the last point itself, not a blend.
  ExpectNear(path->GetPointAt(1.0f), points[2]);
  ExpectNear(path->GetPointAt(keys[1].fTime), points[1]);
  // A quarter of the way: the cubic of the first segment at c = 0.5.
  const float t = keys[1].fTime * 0.5f;
  // The Bezier weights at c = 0.5 are 1/8, 3/8, 3/8 and 1/8. The second control point is (10, 0,
  // 0) - (2.5, 2.5, 0) = (7.5, -2.5, 0), so the result is (5, -0.9375, 0).
  const Vector3 expected = points[0] * 0.125f + (points[0] + keys[0].vTangent) * 0.375f +
                           (points[1] - keys[1].vTangent) * 0.375f + points[1] * 0.125f;
  ExpectNear(path->GetPointAt(t), expected);
  EXPECT_LT(expected.y, 0.0f);  // pulled off the straight line by the corner ahead
}

// A refused file still leaves the path usable: one point at the origin and a single ERROR line. A
// count of zero that matches its size is accepted, and the path then has no points but still
// answers the origin.
TEST_F(PathTest, FilesThatCannotGivePointsLeaveOnePointAtTheOrigin) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t numPoints;
    const char* error;  // fragment of the ERROR line, or null for none
  };
  // Sizes are 8 + 12 x count: "short" holds 32 bytes where 5 points need 68, and the size for
  // "huge" does not fit in 32 bits. In "garbage" the letters "this", low byte first, read as
  // 1936287860; its size is wrong too, but only the version is reported, so the version is checked
  // first. In "far", 1e20 squared exceeds the largest float.
  const Case cases[] = {
      {"zero", Header(1, 0), 0, nullptr},
      {"short", Header(1, 5) + Points({{1, 2, 3}, {4, 5, 6}}), 1,
       "Path file resources/paths/short.path declares 5 points, which does not match its size of 32 bytes"},
      {"long", Header(1, 1) + Points({{1, 2, 3}, {4, 5, 6}}), 1, "declares 1 points, which does not match"},
      {"negative", Header(1, -1) + Points({{1, 2, 3}}), 1, "declares -1 points"},
      {"huge", Header(1, 0x7fffffff) + Points({{1, 2, 3}}), 1, "declares 2147483647 points"},
      {"ragged", Header(1, 1) + Points({{1, 2, 3}}).substr(0, 7), 1, "which does not match its size of 15 bytes"},
      {"headless", U32(1) + "ab", 1, "Path file too short: resources/paths/headless.path (6 bytes)"},
      {"tiny", "ab", 1, "Path file too short: resources/paths/tiny.path (2 bytes)"},
      {"empty", "", 1, "Path file too short: resources/paths/empty.path (0 bytes)"},
      {"version2", Header(2, 1) + Points({{1, 2, 3}}), 1,
       "Path file resources/paths/version2.path has version 2, not 1"},
      {"garbage", "this is not a path file at all", 1, "resources/paths/garbage.path has version 1936287860, not 1"},
      // Finite points whose distances overflow: an endless length and NaN key times.
      {"far", Header(1, 3) + Points({{0, 0, 0}, {1e20f, 0, 0}, {0, 0, 1}}), 1,
       "Path file resources/paths/far.path has a length or key times that are not finite"},
      {"nan", Header(1, 2) + Points({{0, 0, 0}, {std::nanf(""), 0, 0}}), 1, "has a length or key times"},
      {"infinite", Header(1, 2) + Points({{0, 0, 0}, {0, HUGE_VALF, 0}}), 1, "has a length or key times"},
  };
  for (const Case& c : cases) PutPath(c.name, c.bytes);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the counts below cover the making of this path alone.
    m_Log.Clear();
    Path* path = MakePath(c.name);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->GetNumPoints(), c.numPoints);
    EXPECT_EQ(path->GetPoints().size(), static_cast<size_t>(c.numPoints));
    for (float t : {0.0f, 0.5f, 1.0f}) ExpectNear(path->GetPointAt(t), {0, 0, 0});
    if (c.error) {
      // Exactly one line, so a refused file is not reported again by a later check.
      EXPECT_EQ(m_Log.CountContaining("Corvane::Path::ParseFile(", LOG_ERROR), 1u)
          << testing::PrintToString(m_Log.Texts());
      EXPECT_TRUE(m_Log.Contains(c.error, LOG_ERROR)) << testing::PrintToString(m_Log.Texts());
    } else {
      EXPECT_EQ(m_Log.CountContaining("", LOG_ERROR), 0u) << testing::PrintToString(m_Log.Texts());
    }
  }
}

TEST_F(PathTest, PointsThatOverflowTheLengthStillGiveAPointInsideTheCurve) {
  // Set directly (tools do), the same points reach the curve with NaN key times.
  Start();
  Path* path = MakePath("set");
  ASSERT_NE(path, nullptr);
  // SetPoints takes points that ParseFile would refuse, so the curve must cope with such key times
  // itself.
  path->SetPoints({{0, 0, 0}, {1e20f, 0, 0}, {0, 0, 1}});
  EXPECT_FALSE(std::isfinite(path->GetTotalLength()));
  // No value is compared: with NaN key times there is no right point, and the calls need only
  // return without leaving the key array.
  for (float t : {-1.0f, 0.0f, 0.25f, 0.5f, 0.99f, 1.0f, 2.0f, std::nanf("")}) path->GetPointAt(t);
  // Both outputs may be null when the caller wants only the verdict on whether the length and
  // times are finite.
  EXPECT_FALSE(Path::MeasurePoints({{0, 0, 0}, {1e20f, 0, 0}}, nullptr, nullptr));
  float total = 0.0f;
  std::vector<float> times;
  EXPECT_TRUE(Path::MeasurePoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, &total, &times));
  EXPECT_FLOAT_EQ(total, 20.0f);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_FLOAT_EQ(times[1], 10.0f / 20.00001f);
}

TEST_F(PathTest, AMissingFileGivesTheOriginAndNamesTheFile) {
  Start();
  m_Log.Clear();
  Path* path = MakePath("nowhere");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetNumPoints(), 1);
  ExpectNear(path->GetPointAt(0.7f), {0, 0, 0});
  // Errors and warnings are added together, so a missing file gives one line in all, not one from
  // the file layer and another from the path.
  EXPECT_EQ(m_Log.CountContaining("", LOG_ERROR) + m_Log.CountContaining("", LOG_WARNING), 1u)
      << testing::PrintToString(m_Log.Texts());
  EXPECT_TRUE(m_Log.Contains("Path file not found: resources/paths/nowhere.path", LOG_ERROR))
      << testing::PrintToString(m_Log.Texts());
}

// The first two ".." cancel "paths" and "resources", and the third leaves the data root. The file
// there is valid with two points, so a count of 1 shows that it was not read.
TEST_F(PathTest, ANameThatClimbsOutOfTheDataRootReadsNothing) {
  // A valid file outside the data root, where the name would lead.
  WriteBytes(m_Temp.Path() + "/secret.path", Header(1, 2) + Points({{1, 1, 1}, {2, 2, 2}}));
  Start();
  m_Log.Clear();
  Path* path = MakePath("../../../secret");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetNumPoints(), 1);
  ExpectNear(path->GetPointAt(1.0f), {0, 0, 0});
  EXPECT_TRUE(m_Log.Contains("Refused file name 'resources/paths/../../../secret.path'", LOG_ERROR))
      << testing::PrintToString(m_Log.Texts());
  // The refusal is not followed by a "not found" line for the same name.
  EXPECT_EQ(m_Log.CountContaining("", LOG_ERROR), 1u) << "the refusal only";
}

TEST_F(PathTest, OnePointIsReturnedForEveryT) {
  PutPath("dot", Header(1, 1) + Points({{3, 4, 5}}));
  Start();
  Path* path = MakePath("dot");
  ASSERT_NE(path, nullptr);
  // With a single key there is no segment to blend, so times before, at and after it give the same
  // point.
  for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f}) ExpectNear(path->GetPointAt(t), {3, 4, 5});
}

TEST_F(PathTest, NumPointsAndEditIgnoreWritesAndPathEntityIsStored) {
  PutPath("dot", Header(1, 1) + Points({{3, 4, 5}}));
  Start();
  Path* path = MakePath("dot");
  ASSERT_NE(path, nullptr);
  EXPECT_FALSE(path->GetEdit());
  EXPECT_STREQ(path->GetPathEntity().c_str(), "PathEntity");
  // The count follows the points, so a write through reflection is accepted without effect; 9
  // leaves it at 1.
  SetProperty(Variant(int32_t(9)), path, "NumPoints");
  SetProperty(Variant(true), path, "Edit");
  SetProperty(Variant("Rail"), path, "PathEntity");
  EXPECT_EQ(path->GetNumPoints(), 1);
  EXPECT_FALSE(path->GetEdit());
  EXPECT_STREQ(path->GetPathEntity().c_str(), "Rail");
  // The order of the reflected properties after the resource's.
  std::vector<std::string> names;
  for (const PropertyInfo& info : GetPropertyList(path->GetTypeIndex())) names.push_back(info.name);
  ASSERT_GE(names.size(), 3u);
  // Only the last three names are compared, so properties inherited from the resource may change
  // without breaking this test.
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"NumPoints", "Edit", "PathEntity"}));
}

TEST_F(PathTest, TheScriptMethodConvertsItsArgumentAndAnswersAVector) {
  PutPath("line", Header(1, 2) + Points({{0, 0, 0}, {0, 0, 8}}));
  Start();
  Path* path = MakePath("line");
  ASSERT_NE(path, nullptr);
  const FunctionInfo* info = FindFunctionInfo(path->GetTypeIndex(), "GetPointAt");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->result, PT_VECTOR3);
  ASSERT_EQ(info->argCount, 1u);
  EXPECT_EQ(info->argTypes[0], PT_FLOAT);

  Variant result;
  Variant arg("1");  // a text converts to the float 1
  path->GetPointAtFN(&result, 1, &arg);
  EXPECT_EQ(result.GetType(), PT_VECTOR3);
  // At t = 1 the line gives its end point, which shows that the text was converted and not taken
  // as 0.
  ExpectNear(result.ToVector3(), {0, 0, 8});
  Variant none;
  // Without arguments the method answers the float 0 instead of a vector, and the argument pointer
  // may be null.
  path->GetPointAtFN(&none, 0, nullptr);
  EXPECT_EQ(none.GetType(), PT_FLOAT);
  EXPECT_FLOAT_EQ(none.ToFloat(), 0.0f);
}

TEST_F(PathTest, TheListMakesPathsThatReadTheirFilesAndLoadWithInstances) {
  // The list says 12 points while the file holds 4. The file decides the count, but PathEntity is
  // taken from the list.
  Put("resources/path.xml", R"(<Path>
  <Att Name="Name" Val="loop"/>
  <Att Name="TypeName" Val="Path"/>
  <Att Name="NumPoints" Val="12"/>
  <Att Name="PathEntity" Val="Train"/>
</Path>)");
  PutPath("loop", Header(1, 4) + Points({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
  Start();
  EXPECT_EQ(m_pPaths->GetCount(), 1u);
  Path* path = dynamic_cast<Path*>(m_pPaths->Find("loop"));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetNumPoints(), 4);
  EXPECT_STREQ(path->GetPathEntity().c_str(), "Train");
  // Loaded, a path stays loaded however long it is idle.
  path->Load();
  // Loading finishes over later frames, so the test pumps until the path reports it.
  ASSERT_TRUE(PumpUntil([&] { return Loaded(path); }));
  EXPECT_TRUE(m_pPaths->IsOnUpdateList(path));
  // Five frames of ten seconds each give a long idle time without real waiting.
  m_Clock.SetFrameSeconds(10.0f);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(Loaded(path));
  // Its instances are path instances bound to it.
  ResourceInstance* instance = path->AcquireInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->GetTypeName(), "PathInstance");
  EXPECT_EQ(instance->GetMaster(), path);
  // Each acquired instance is handed back to the path it came from.
  path->ReleaseInstance(instance);
}

TEST(PathDemo, TheCommittedDemoFileIsWhatMakeFileWritesForTheDemoPoints) {
  const std::string file = CORVANE_DATA_DIR "/base/resources/paths/demo.path";
  const std::string expected = Path::MakeFile(kDemoPoints);
  EXPECT_EQ(expected.size(), Path::HEADER_SIZE + kDemoPoints.size() * Path::POINT_SIZE);
  // The expected bytes are also built by this file's own helpers, so a change of layout in
  // MakeFile shows here instead of agreeing with itself.
  EXPECT_EQ(expected, Header(1, 5) + Points(kDemoPoints));
  // Writing comes before the comparison, so a run with the variable set refreshes the file and
  // then checks it. Values other than "1" write nothing.
  if (const char* write = std::getenv("CORVANE_WRITE_DEMO_PATH"); write && std::strcmp(write, "1") == 0)
    WriteBytes(file, expected);
  EXPECT_EQ(ReadBytes(file), expected);
  std::vector<Vector3> points;
  // Reads the bytes back, so the writer and the parser are held to the same format.
  ASSERT_TRUE(Path::ParseFile(ReadBytes(file), "demo", points));
  ASSERT_EQ(points.size(), kDemoPoints.size());
}

}  // namespace

}  // namespace PathTests
