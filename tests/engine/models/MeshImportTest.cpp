// Model files through Assimp over the engine's file access: the MTL read the
// same way, the sub-mesh and index limits, failures as logged errors, and the
// segment test against the imported triangles.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/models/MeshImport.h"
#include "DemoFiles.h"
#include "support/MemoryFileAccess.h"

namespace {

using namespace Corvane;

using MemoryFiles = Corvane::Test::MemoryFileAccess;

// Feeds short OBJ and MTL texts, held in memory, to the importer and checks the sub-meshes,
// batches, material names and log lines that result. The fixture makes its in-memory files the
// engine's global file access for the length of each test, so a test stores its texts first, opens
// a log capture next and imports last. Objects and Materials write texts of any size for the limit
// tests. The line test needs no files: it runs on hand-written squares. The last test imports the
// demo models instead.
class MeshImportTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFileAccess(&m_Files); }
  // The engine holds a bare pointer to m_Files, so it is cleared before the fixture and its member
  // are destroyed.
  void TearDown() override { SetFileAccess(nullptr); }
  // Scale 1 and a zero offset, so positions are imported as the text gives them.
  bool Import(const char* name, ImportedMesh& mesh) { return ImportMesh(name, 1.0f, Vector3(), mesh); }
  // The level must match exactly, while the text may be any part of the line.
  bool HasLine(const Corvane::Test::ScopedLogCapture& log, int32_t level, const std::string& part) {
    for (const auto& line : log.Lines())
      if (line.iLevel == level && line.sText.find(part) != std::string::npos) return true;
    return false;
  }
  MemoryFiles m_Files;
};

// n objects of one triangle each; object i uses material i % materials.
std::string Objects(int n, int materials) {
  // The library name is fixed, so a test has to store the text from Materials as many.mtl beside
  // the model.
  std::string obj = "mtllib many.mtl\n";
  for (int i = 0; i < n; ++i) {
    obj += "o part" + std::to_string(i) + "\n";
    obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\nv " + std::to_string(i + 1) + " 0 0\n";
    // With 9 objects and 9 materials the last one uses m8; with one material all use m0.
    obj += "usemtl m" + std::to_string(i % materials) + "\n";
    // Negative indices count back from the newest vertex, so the same line picks each object's own
    // three.
    obj += "f -3 -2 -1\n";
  }
  return obj;
}
std::string Materials(int n) {
  std::string mtl;
  // Distinct colours: identical materials would be merged into one.
  for (int i = 0; i < n; ++i) mtl += "newmtl m" + std::to_string(i) + "\nKd " + std::to_string(i * 0.1) + " 0 0\n";
  // The red part grows by 0.1 a material, so nine materials run from 0 to 0.8.
  return mtl;
}

TEST_F(MeshImportTest, TheMTLComesThroughTheFileAccessAndNeighboursShareABatch) {
  m_Files.m_Files["models/two.obj"] =
      "mtllib two.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvn 0 0 1\n"
      "o a\nusemtl Red\nf 1/1/1 2/2/1 3/3/1\no b\nusemtl Red\nf 2/2/1 4/4/1 3/3/1\n"
      "o c\nusemtl Blue\nf 1/1/1 2/2/1 4/4/1\n";
  m_Files.m_Files["models/two.mtl"] = "newmtl Red\nKd 1 0 0\nnewmtl Blue\nKd 0 0 1\n";
  ImportedMesh mesh;
  ASSERT_TRUE(Import("models/two.obj", mesh));
  // One sub-mesh per object, even where neighbours share a material. Asserted because entries 0
  // and 2 are read below.
  ASSERT_EQ(mesh.subMeshes.size(), 3u);
  EXPECT_EQ(mesh.batches.size(), 2u) << "a, b share Red; c is Blue";
  // Objects a and b give one triangle each, joined into a single batch of 2 x 3 indices.
  EXPECT_EQ(mesh.batches[0].indexCount, 6u);
  EXPECT_EQ(mesh.indices.size(), 9u);
  // The file has only four positions, but each of the three triangles brings its own three
  // vertices.
  EXPECT_EQ(mesh.vertices.size(), 9u) << "identical vertices are not joined";
  bool red = false, blue = false;
  // The names are searched for, so neither their order nor further entries matter.
  for (const std::string& name : mesh.materialNames) red |= name == "Red", blue |= name == "Blue";
  EXPECT_TRUE(red && blue) << "the MTL was read";
  EXPECT_NE(mesh.subMeshes[0].materialIndex, mesh.subMeshes[2].materialIndex);
  // rfind from position 0 is a prefix test: the MTL, named without a folder in the OBJ, must be
  // looked for beside the model.
  for (const std::string& asked : m_Files.m_aAsked) EXPECT_EQ(asked.rfind("models/", 0), 0u) << asked;
}

// One row of the limits table. A level of 0 skips the log check, and a refused file is expected to
// leave no sub-meshes.
struct LimitCase {
  const char* name;
  int objects;
  int materials;
  bool loads;
  size_t subMeshes;
  int32_t level;  // the level of the expected line, 0: none
  const char* text;
};

TEST_F(MeshImportTest, LimitsTable) {
  // Each limit is tried at its last accepted value and beyond it. Too many meshes only cuts the
  // list to 48, while too many materials refuses the file: the ninth has index 8, and 0 to 7 are
  // accepted.
  const LimitCase cases[] = {
      {"48 meshes", 48, 1, true, 48, 0, ""},
      {"50 meshes load 48", 50, 1, true, 48, LOG_WARNING, "the first 48 are loaded"},
      {"8 materials", 8, 8, true, 8, 0, ""},
      {"9 materials are refused", 9, 9, false, 0, LOG_ERROR, "uses material 8"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_Files.m_Files["many.obj"] = Objects(c.objects, c.materials);
    m_Files.m_Files["many.mtl"] = Materials(c.materials);
    Corvane::Test::ScopedLogThreshold threshold(LOG_DEBUG);
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    Corvane::Test::ScopedLogCapture log;
    ImportedMesh mesh;
    EXPECT_EQ(Import("many.obj", mesh), c.loads);
    EXPECT_EQ(mesh.subMeshes.size(), c.subMeshes);
    if (c.level) {
      EXPECT_TRUE(HasLine(log, c.level, c.text));
    }
    if (c.loads) {
      // Each object is one triangle, so 48 sub-meshes give 144 indices.
      EXPECT_EQ(mesh.indices.size(), c.subMeshes * 3);
      for (uint16_t index : mesh.indices) ASSERT_LT(index, mesh.vertices.size());
    }
  }
}

TEST_F(MeshImportTest, MoreVerticesThan16BitIndicesReachAreRefused) {
  std::string obj;
  // 16-bit indices reach 65536 vertices, 0 to 65535. 21845 triangles would need 65535; one more
  // needs 65538. The repeated positions still count, because identical vertices are not joined.
  for (int i = 0; i < 21846; ++i) obj += "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n";  // 65538 vertices
  m_Files.m_Files["big.obj"] = obj;
  Corvane::Test::ScopedLogCapture log;
  ImportedMesh mesh;
  EXPECT_FALSE(Import("big.obj", mesh));
  EXPECT_TRUE(HasLine(log, LOG_ERROR, "do not fit 16-bit indices"));
  EXPECT_TRUE(mesh.indices.empty());
}

TEST_F(MeshImportTest, UnreadableFilesAreLoggedErrors) {
  m_Files.m_Files["bad.obj"] = "this is not a model \x01\x02";
  // A well-formed model, but stored under the plain name only; the loop asks for it with "../" and
  // "/" in front and expects both to fail.
  m_Files.m_Files["secret.obj"] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  for (const char* name : {"missing.obj", "bad.obj", "../secret.obj", "/secret.obj", ""}) {
    SCOPED_TRACE(name);
    Corvane::Test::ScopedLogCapture log;
    ImportedMesh mesh;
    EXPECT_FALSE(Import(name, mesh));
    EXPECT_TRUE(mesh.vertices.empty());
    // *name is zero for a name without characters, which has a message of its own.
    EXPECT_TRUE(HasLine(log, LOG_ERROR, *name ? "Cannot load file" : "No file name"));
  }
}

// Statements before the first "newmtl" crash Assimp 5.2's MTL reader (it
// writes through its null current material); they are dropped with a warning
// naming the file, and the materials after them still load.
TEST_F(MeshImportTest, MTLStatementsWithoutAMaterialAreDroppedWithAWarning) {
  // Five statements, ended by a form feed, a carriage return, a zero byte and two newlines. It is
  // an array so that sizeof gives its full length: a string built from the bare pointer would stop
  // at the zero byte. The - 1 leaves out the literal's terminator.
  static const char kLineEnds[] = "x\fmap_Kd a\rbump b\0norm c\n  disp d\nnewmtl Red\n";
  const std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\n";
  // mtl is a std::string so that the zero byte in one of the texts survives.
  const struct {
    const char* what;
    std::string mtl;
    const char* warning;  // null: no warning
  } cases[] = {
      {"a texture first", "map_Kd a\nnewmtl Red\nKd 1 0 0\n", "1 statements before the first newmtl"},
      {"a bare texture line first", "map_Kd\nnewmtl Red\n", "1 statements before the first newmtl"},
      {"every line end Assimp knows",
       std::string(kLineEnds, sizeof(kLineEnds) - 1),
       "5 statements before the first newmtl"},
      {"blanks before the first newmtl", " \t newmtl Red\nmap_Kd a\n# note\n", nullptr},
      {"garbage after a material", "newmtl Red\nKd 1 0 0\n\x01\x02 zz\nqq\n", "2 lines not understood"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_Files.m_Files["models/m.obj"] = obj;
    m_Files.m_Files["models/m.mtl"] = c.mtl;
    Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
    Corvane::Test::ScopedLogCapture log;
    ImportedMesh mesh;
    // The model must load whatever was dropped from its material file.
    ASSERT_TRUE(Import("models/m.obj", mesh));
    EXPECT_EQ(mesh.indices.size(), 3u);
    bool red = false;
    for (const std::string& name : mesh.materialNames) red |= name == "Red";
    EXPECT_TRUE(red) << "the material after the dropped lines is read";
    if (c.warning) {
      EXPECT_TRUE(HasLine(log, LOG_WARNING, c.warning));
      EXPECT_TRUE(HasLine(log, LOG_WARNING, "models/m.mtl")) << "the warning names the file";
    } else {
      EXPECT_EQ(log.CountContaining("", LOG_WARNING), 0u);
    }
  }
  // A material file that is not there is named too; the model loads without it.
  m_Files.m_Files["models/lost.obj"] = "mtllib lost.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  // The captures in the loop ended with their rounds, so this one holds only the lines of the
  // import below.
  Corvane::Test::ScopedLogCapture log;
  ImportedMesh mesh;
  EXPECT_TRUE(Import("models/lost.obj", mesh));
  // The line gives the path as resolved beside the model, not the bare name from the mtllib
  // statement.
  EXPECT_TRUE(HasLine(log, LOG_WARNING, "Material file not found: models/lost.mtl"));
}

// t is measured along start to end: 0 at the start, 1 at the end, below 0 behind the start and
// above 1 past the end.
struct RayCase {
  const char* name;
  Vector3 start, end;
  bool hit;
  float t;
};

// The line through the two points meets the triangles: the lowest parameter
// wins, hits beyond the end count, and a triangle behind the start is hit when
// the end point lies over it (a negative parameter). A miss writes 100000.
TEST(MeshRay, LineTable) {
  // Two unit squares facing z: one at z 0, one at z 2.
  const Vector3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};
  // Two triangles to a square: the first six indices are the square at z 0, the last six the one
  // at z 2.
  const uint16_t indices[] = {0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5};
  // Worked for the nearer of two: z falls from 3 to -1, meeting z 2 at 0.25 and z 0 at 0.75, and
  // the lower wins. Going from 3 to 4 instead, the squares lie at -1 and -3, so the lowest value
  // is the farther square's. In the last row the line is at x -1.5 when it crosses z 2, outside
  // the square.
  const RayCase cases[] = {
      {"through the middle", {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, true, 0.5f},
      {"the nearer of two", {0.5f, 0.3f, 3}, {0.5f, 0.3f, -1}, true, 0.25f},
      {"stops short: beyond the end", {0.25f, 0.25f, -1}, {0.25f, 0.25f, -0.5f}, true, 2.0f},
      {"starts beyond both, ends over them", {0.25f, 0.25f, 3}, {0.25f, 0.25f, 4}, true, -3.0f},
      {"ends on the far side of one", {0.25f, 0.25f, 1}, {0.25f, 0.25f, 2.5f}, true, -2.0f / 3.0f},
      {"parallel", {-1, 0.5f, 0}, {2, 0.5f, 0}, false, NO_HIT},
      {"outside", {2, 2, -1}, {2, 2, 1}, false, NO_HIT},
      {"on an edge", {0.5f, 0, -1}, {0.5f, 0, 1}, false, NO_HIT},
      {"behind the start, the end beside", {0.25f, 0.25f, 3}, {2, 2, 4}, false, NO_HIT},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects -1, so a call that left t unwritten would show, on a miss as well.
    float t = -1.0f;
    EXPECT_EQ(IntersectSegmentMesh(positions, 8, indices, 0, 12, c.start, c.end, t), c.hit);
    EXPECT_NEAR(t, c.t, 1e-5f);
  }
  float t = 0;
  // First index 6, count 6. From z -1 to 1 the far square is met at 3 / 2 = 1.5; the near one, if
  // it were included, would give 0.5.
  EXPECT_TRUE(IntersectSegmentMesh(positions, 8, indices, 6, 6, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, t));
  EXPECT_NEAR(t, 1.5f, 1e-5f) << "only the given range: the far square";
}

}  // namespace

namespace {


TEST(MeshImportDemo, TheDemoModelsImportWithTheirMaterials) {
  CorvaneTest::DemoFiles files;
  Corvane::SetFileAccess(&files);
  Corvane::ImportedMesh cube, pedestal;
  EXPECT_TRUE(Corvane::ImportMesh("models/cube.obj", 1.0f, Corvane::Vector3(), cube));
  EXPECT_TRUE(Corvane::ImportMesh("models/twomat.obj", 2.0f, Corvane::Vector3(0, 1, 0), pedestal));
  // Cleared before the checks: a failing ASSERT returns from the test, and the local files object
  // would be gone while the engine still pointed to it.
  Corvane::SetFileAccess(nullptr);
  EXPECT_EQ(cube.indices.size(), 36u) << "six quads, triangulated";
  EXPECT_FLOAT_EQ(cube.boundsMin.x, -0.5f);
  EXPECT_FLOAT_EQ(cube.boundsMax.y, 0.5f);
  // Both counts are asserted because the entries are indexed below.
  ASSERT_EQ(pedestal.subMeshes.size(), 2u);
  ASSERT_EQ(pedestal.batches.size(), 2u);
  // The demo mesh list fills the material slots by these indices.
  EXPECT_EQ(pedestal.subMeshes[0].materialIndex, 0u);
  EXPECT_EQ(pedestal.subMeshes[1].materialIndex, 1u);
  EXPECT_EQ(cube.subMeshes[0].materialIndex, 0u);
  // The index has to lead to the right name as well: slot 0 is Stone and slot 1 Gold.
  EXPECT_EQ(pedestal.materialNames.at(pedestal.subMeshes[0].materialIndex), "Stone");
  EXPECT_EQ(pedestal.materialNames.at(pedestal.subMeshes[1].materialIndex), "Gold");
  // (p + offset) x scale: y from (0 + 1) x 2 to (1.5 + 1) x 2.
  EXPECT_FLOAT_EQ(pedestal.boundsMin.y, 2.0f);
  EXPECT_FLOAT_EQ(pedestal.boundsMax.y, 5.0f);
}

}  // namespace
