// The layout checks of Cal3D files: well-formed files pass and Cal3D reads
// them; truncated files, counts that lie, indices out of range and trees that
// do not hold are refused before Cal3D sees them, and the model that names
// such a file is not loaded.
#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/coremesh.h>
#include <cal3d/coremodel.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/loader.h>
#include <cal3d/saver.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/models/SkinCalCheck.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelFixture.h"
#include "support/CalFiles.h"

namespace CorvaneTest {
namespace SkinCalCheckTests {

// Names other sources of a batch build also declare.
using Corvane::Test::Mesh;

using namespace Corvane;
using Corvane::Test::ScopedLogCapture;
using namespace Corvane::Test;

namespace {

// The top of the signed 32-bit range, 2147483647. Multiplied by the size of even a two-byte record
// it no longer fits 32 bits, so these cases also catch a bound that is computed in int32_t and
// wraps.
constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();

// One second with two tracks, each pair being a bone and its number of keyframes: bone 1 has 2 and
// bone 2 has 3. The highest bone is 2, so it fits a skeleton of three bones.
std::string Walk() { return Animation(1.0f, {{1, 2}, {2, 3}}); }

// EveryTruncationIsRefused prints the kind as a number: 0 is a skeleton, 1 a mesh and 2 an
// animation.
enum Kind { SKELETON, MESH, ANIMATION };

// Sends the bytes to the check of their kind and returns its reason, empty when the file fits. A
// skeleton is checked on its own, so the bone count is ignored for it.
std::string Check(Kind kind, const std::string& bytes, int32_t bones) {
  switch (kind) {
    case SKELETON: return CheckCalSkeleton(bytes);
    case MESH: return CheckCalMesh(bytes, bones);
    case ANIMATION: return CheckCalAnimation(bytes, bones);
  }
  // Reached only with a value outside the enum. The text is not empty, so such a value can't be
  // taken for a file that passed.
  return "?";
}

// Cal3D's own reader on bytes the check passed.
bool CalReads(Kind kind, const std::string& bytes) {
  std::istringstream in(bytes);
  switch (kind) {
    case SKELETON: return static_cast<bool>(CalLoader::loadCoreSkeleton(in));
    case MESH: return static_cast<bool>(CalLoader::loadCoreMesh(in));
    case ANIMATION: {
      CalCoreAnimationPtr animation = CalLoader::loadCoreAnimation(in);
      // The tracks are freed while the pointer still holds the animation. The line after it only
      // asks whether the pointer is set, so it doesn't need them.
      FreeCalTracks(animation.get());
      return static_cast<bool>(animation);
    }
  }
  return false;
}

// Offsets of fields in the files above.
constexpr size_t kCount = 8;           // bones, submeshes; the duration in animations
// The submesh header starts after magic, version and submesh count, 4 bytes each. Its six fields
// are 4 bytes each too, so vertices lie at +4, faces at +8, LODs at +12, springs at +16 and maps
// at +20.
constexpr size_t kSubmesh = 12;        // material id, vertices, faces, LODs, springs, maps
// The header at 12 plus its 24 bytes. Position and normal take 12 bytes each and the two collapse
// fields 4 each, 32 together; one texture map adds 8, which puts the first vertex's influence
// count at 36 + 32 + 8 = 76.
constexpr size_t kFirstVertex = 36;    // position, normal, collapse, face collapse, maps, influences
// Right after the bone count at 8. A bone begins with the length of its name, which counts the
// closing zero: 5 for "root".
constexpr size_t kFirstBone = 12;      // name length
// Magic, version, duration and track count take 16 bytes. The first track's bone is at 16 and its
// keyframe count at 20.
constexpr size_t kFirstTrack = 16;     // bone, keyframes
// 4 bytes of name length, 5 of "root" with its zero and 14 floats make 65. The child count follows
// the parent, so for the first bone it lies at 12 + 65 + 4 = 81.
constexpr size_t kBoneParent = 4 + 5 + 14 * 4;  // from the bone's start, with the name "root"

// One file and the verdict expected for it. The file is given as a function, so it is built when
// the loop reaches the case and a patch made for one case can't reach another.
struct Case {
  const char* what;
  Kind kind;
  std::function<std::string()> bytes;
  int32_t bones;        // the skeleton's bone count; -1 unknown
  const char* refusal;  // part of the reason; null when the file fits
};

// Runs each case through Check and compares the reason with the expected part of it. A refusal
// case changes one thing in a file that would otherwise fit, so that the reason can be pinned to
// that change; the files expected to fit then go through Cal3D's reader as well.
TEST(SkinCalCheck, FilesThatFitPassAndCal3DReadsThem_OthersAreRefused) {
  const std::string walk = Walk();
  // Some limits worked out: a name length of 4 for "root" ends on the "t" and not on a zero. The
  // deepest chain allowed has CAL_MAX_BONE_DEPTH + 1 bones, its last one 256 below the root; with
  // one bone more, bone 257 is 257 below and is refused. In the ring, bones 1 and 2 name each
  // other as parent, so neither ever reaches a root.
  const Case cases[] = {
      {"skeleton", SKELETON, [] { return Skeleton(ThreeBones()); }, -1, nullptr},
      {"earliest version", SKELETON, [] { return Skeleton(ThreeBones(), 699); }, -1, nullptr},
      {"version too old", SKELETON, [] { return Skeleton(ThreeBones(), 698); }, -1, "version 698 outside 699..1100"},
      {"version too new", SKELETON, [] { return Skeleton(ThreeBones(), 1101); }, -1, "version 1101"},
      {"mesh magic on a skeleton", SKELETON, [] { return Patch(Skeleton(ThreeBones()), 0, 0x464d43); }, -1,
       "wrong magic"},
      {"no bones", SKELETON, [] { return Skeleton({}); }, -1, "bone count 0"},
      {"bone count lies", SKELETON, [] { return Patch(Skeleton(ThreeBones()), kCount, 4); }, -1, "bone count 4"},
      {"huge bone count", SKELETON, [] { return Patch(Skeleton(ThreeBones()), kCount, kHuge); }, -1, "bone count"},
      {"huge name length", SKELETON, [] { return Patch(Skeleton(ThreeBones()), kFirstBone, kHuge); }, -1,
       "bone 0 has no name"},
      {"negative name length", SKELETON, [] { return Patch(Skeleton(ThreeBones()), kFirstBone, -1); }, -1,
       "bone 0 has no name"},
      {"name without its zero", SKELETON, [] { return Patch(Skeleton(ThreeBones()), kFirstBone, 4); }, -1,
       "bone 0 has no name"},
      {"huge child count", SKELETON, [] { return Patch(Skeleton(ThreeBones()), kFirstBone + kBoneParent + 4, kHuge); },
       -1, "bone 0: child count"},
      {"parent beyond the bones", SKELETON, [] { return Skeleton({{"root", -1, {}}, {"a", 3, {}}}); }, -1,
       "bone 1 has parent 3 of 2"},
      {"its own parent", SKELETON, [] { return Skeleton({{"root", -1, {}}, {"a", 1, {}}}); }, -1,
       "bone 1 has parent 1"},
      {"child beyond the bones", SKELETON, [] { return Skeleton({{"root", -1, {7}}}); }, -1, "lists child 7"},
      {"child of another bone", SKELETON,
       [] { return Skeleton({{"root", -1, {1, 2}}, {"a", 0, {}}, {"b", 1, {}}}); }, -1,
       "bone 0 lists child 2, which is not its child"},
      {"parents in a ring", SKELETON, [] { return Skeleton({{"root", -1, {}}, {"a", 2, {}}, {"b", 1, {}}}); }, -1,
       "its own ancestor"},
      {"a chain as deep as Cal3D walks", SKELETON, [] { return Skeleton(Chain(CAL_MAX_BONE_DEPTH + 1)); }, -1, nullptr},
      {"a chain deeper", SKELETON, [] { return Skeleton(Chain(CAL_MAX_BONE_DEPTH + 2)); }, -1,
       "bone 257 lies 257 bones below its root"},
      {"byte after the end", SKELETON, [] { return Skeleton(ThreeBones()) + '\0'; }, -1, "1 bytes after the end"},

      {"mesh", MESH, [] { return Mesh({SubmeshSpec()}); }, 3, nullptr},
      {"mesh before its skeleton", MESH, [] { return Mesh({SubmeshSpec()}); }, -1, nullptr},
      {"springs, two maps and a LOD step", MESH, [] { return Mesh({RichSubmesh(), SubmeshSpec()}); }, 3, nullptr},
      {"no submeshes", MESH, [] { return Mesh({}); }, 3, nullptr},
      {"skeleton magic on a mesh", MESH, [] { return Patch(Mesh({SubmeshSpec()}), 0, 0x465343); }, 3, "wrong magic"},
      {"version too new", MESH, [] { return Mesh({SubmeshSpec()}, 1200); }, 3, "version 1200"},
      {"huge submesh count", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kCount, kHuge); }, 3, "submesh count"},
      {"submesh count lies", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kCount, 2); }, 3, "the file ends early"},
      {"huge vertex count", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kSubmesh + 4, kHuge); }, 3,
       "vertex count"},
      {"negative vertex count", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kSubmesh + 4, -1); }, 3,
       "vertex count -1"},
      {"vertex count one more", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kSubmesh + 4, 5); }, 3,
       "the file ends early"},
      {"huge face count", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kSubmesh + 8, kHuge); }, 3, "face count"},
      {"face count one more", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kSubmesh + 8, 3); }, 3, "face count 3"},
      {"huge spring count", MESH, [] { return Patch(Mesh({RichSubmesh()}), kSubmesh + 16, kHuge); }, 3,
       "spring count"},
      {"huge influence count", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kFirstVertex + 32 + 8, kHuge); }, 3,
       "vertex 0: influence count"},
      {"negative influence count", MESH, [] { return Patch(Mesh({SubmeshSpec()}), kFirstVertex + 32 + 8, -1); }, 3,
       "influence count -1"},
      {"huge map count without vertices", MESH,
       [] {
         // Without vertices the texture maps take no bytes, so the file's size sets no limit to
         // their count. Only the fixed range 0..8 can refuse it.
         SubmeshSpec s;
         // Influences, faces and collapses are emptied together. A face or collapse left behind
         // would name a vertex that is gone, and the file would be refused for that instead.
         s.influences.clear();
         s.faces.clear();
         s.collapse.clear();
         s.maps = kHuge;
         return Mesh({s});
       },
       3, "texture maps (0..8)"},
      {"no texture map for the vertices", MESH,
       [] {
         SubmeshSpec s;
         // Zero maps lie within 0..8, so the range check passes. The refusal comes from the
         // vertices, which need at least one map.
         s.maps = 0;
         return Mesh({s});
       },
       3, "no texture map covering its vertices"},
      {"face beyond the vertices", MESH,
       [] {
         SubmeshSpec s;
         // The faces are one flat list with three corners each, so entry 5 is the last corner of
         // face 5 / 3 = 1. Four vertices are numbered 0 to 3, which makes 4 the first index beyond
         // them.
         s.faces[5] = 4;
         return Mesh({s});
       },
       3, "face 1 names vertex 4 of 4"},
      {"negative face index", MESH,
       [] {
         SubmeshSpec s;
         // A negative index is below any vertex count, so the upper bound alone would let it
         // through.
         s.faces[0] = -1;
         return Mesh({s});
       },
       3, "face 0 names vertex -1"},
      {"influence on a bone the skeleton lacks", MESH,
       [] {
         SubmeshSpec s;
         // Vertex 1 gets two influences, the first on bone 0, which exists, and the second on bone
         // 3 of a skeleton numbered 0 to 2. A check that stopped at the first influence would miss
         // it.
         s.influences[1] = {0, 3};
         return Mesh({s});
       },
       3, "vertex 1 is bound to bone 3 the skeleton lacks"},
      {"negative bone before the skeleton", MESH,
       [] {
         SubmeshSpec s;
         // With the bone count unknown (-1) there is no upper bound to hold the bone against, but
         // a negative bone is wrong for any skeleton and is refused at once.
         s.influences[2] = {-1};
         return Mesh({s});
       },
       -1, "vertex 2 is bound to bone -1"},
      {"spring beyond the vertices", MESH,
       [] {
         SubmeshSpec s = RichSubmesh();
         // Only the second end of the spring is moved out of range; its first end stays on vertex
         // 1. Both ends therefore have to be checked.
         s.springs[0][1] = 4;
         return Mesh({s});
       },
       3, "spring 0 joins vertices 1 and 4 of 4"},
      {"more LOD steps than vertices", MESH,
       [] {
         SubmeshSpec s = RichSubmesh();
         // Each LOD step takes away one vertex, so four vertices allow at most four steps.
         s.lods = 5;
         return Mesh({s});
       },
       3, "LOD count 5 outside 0..4"},
      {"a vertex collapsing onto itself", MESH,
       [] {
         SubmeshSpec s = RichSubmesh();
         // A collapse entry holds the vertex to move onto and then the number of faces that go.
         // The LOD step removes vertex 3, so it has to collapse onto a different vertex.
         s.collapse[3][0] = 3;
         return Mesh({s});
       },
       3, "vertex 3 collapses onto 3"},
      {"a collapsed vertex going nowhere", MESH,
       [] {
         SubmeshSpec s = RichSubmesh();
         // -1 marks a vertex that doesn't collapse, which is right for those the LOD steps leave
         // alone. Vertex 3 is the one the step removes, so it needs a target.
         s.collapse[3][0] = -1;
         return Mesh({s});
       },
       3, "vertex 3 collapses onto -1"},
      {"LOD steps removing faces that are not there", MESH,
       [] {
         SubmeshSpec s = RichSubmesh();
         // The submesh has two faces; a step taking away three would leave a face count of -1.
         s.collapse[3][1] = 3;
         return Mesh({s});
       },
       3, "remove 3 of 2 faces"},
      {"byte after the end", MESH, [] { return Mesh({SubmeshSpec()}) + '\0'; }, 3, "1 bytes after the end"},

      {"animation", ANIMATION, Walk, 3, nullptr},
      {"animation before the skeleton", ANIMATION, Walk, -1, nullptr},
      {"zero duration", ANIMATION, [] { return Animation(0.0f, {{1, 2}}); }, 3, "duration 0"},
      {"negative duration", ANIMATION, [] { return Animation(-1.0f, {{1, 2}}); }, 3, "duration -1"},
      {"duration not a number", ANIMATION, [] { return Animation(std::nanf(""), {{1, 2}}); }, 3, "duration nan"},
      {"no tracks", ANIMATION, [] { return Animation(1.0f, {}); }, 3, "track count 0"},
      {"huge track count", ANIMATION, [] { return Patch(Walk(), kCount + 4, kHuge); }, 3, "track count"},
      {"track count one more", ANIMATION, [] { return Patch(Walk(), kCount + 4, 3); }, 3, "the file ends early"},
      {"track without keyframes", ANIMATION, [] { return Animation(1.0f, {{1, 0}, {2, 2}}); }, 3,
       "track 0: keyframe count 0"},
      {"huge keyframe count", ANIMATION, [] { return Patch(Walk(), kFirstTrack + 4, kHuge); }, 3,
       "track 0: keyframe count"},
      {"track on a bone the skeleton lacks", ANIMATION, [] { return Animation(1.0f, {{0, 1}, {3, 1}}); }, 3,
       "track 1 moves bone 3 the skeleton lacks"},
      {"negative bone before the skeleton", ANIMATION, [] { return Animation(1.0f, {{-1, 1}}); }, -1,
       "track 0 moves bone -1"},
      {"byte after the end", ANIMATION, [] { return Walk() + '\0'; }, 3, "1 bytes after the end"},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.bytes();
    const std::string why = Check(c.kind, bytes, c.bones);
    if (!c.refusal) {
      EXPECT_EQ(why, "") << c.what;
      // Cal3D gets the bytes only when the check passed them, so a file wrongly refused is
      // reported once and not read as well.
      if (why.empty()) {
        EXPECT_TRUE(CalReads(c.kind, bytes)) << c.what;
      }
    } else {
      // Only part of the reason is compared. A file that wrongly passes gives an empty reason,
      // which contains no refusal text, so it fails here too.
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
  }
}

// Every proper prefix of a file that fits is refused.
TEST(SkinCalCheck, EveryTruncationIsRefused) {
  const struct {
    Kind kind;
    std::string bytes;
  } files[] = {{SKELETON, Skeleton(ThreeBones())},
               {MESH, Mesh({RichSubmesh(), SubmeshSpec()})},
               {ANIMATION, Walk()}};
  for (const auto& f : files) {
    // The whole file has to pass first. Otherwise its prefixes could be refused for some other
    // reason and the loop would prove nothing about truncation.
    ASSERT_EQ(Check(f.kind, f.bytes, 3), "");
    // Starts with the empty file and ends one byte short of the whole, so each possible cut is
    // tried, also those that fall between two records.
    for (size_t size = 0; size < f.bytes.size(); ++size)
      EXPECT_NE(Check(f.kind, f.bytes.substr(0, size), 3), "") << f.kind << " cut at " << size;
  }
}

// Files written by Cal3D's own saver, with springs, two maps and a LOD step.
TEST(SkinCalCheck, FilesCal3DSavesPass) {
  CalCoreSubmesh* sub = new CalCoreSubmesh();
  // Three vertices, two texture maps, one face and one spring. The indices set below have to stay
  // within these sizes.
  ASSERT_TRUE(sub->reserve(3, 2, 1, 1));
  sub->setLodCount(1);
  for (int i = 0; i < 3; ++i) {
    CalCoreSubmesh::Vertex v;
    v.position = CalVector(static_cast<float>(i), 0, 0);
    v.normal = CalVector(0, 0, 1);
    // The single LOD step removes the last vertex: vertex 2 collapses onto vertex 0 and takes the
    // only face with it. The other two keep -1 and remove no face.
    v.collapseId = i == 2 ? 0 : -1;
    v.faceCollapseCount = i == 2 ? 1 : 0;
    v.vectorInfluence.push_back({0, 1.0f});
    sub->setVertex(i, v);
    for (int m = 0; m < 2; ++m) sub->setTextureCoordinate(i, m, {0.5f, 0.5f});
    sub->setPhysicalProperty(i, {1.0f});
  }
  sub->setFace(0, {{0, 1, 2}});
  sub->setSpring(0, {{1, 2}, 1.0f, 0.5f});
  CalCoreMeshPtr mesh = new CalCoreMesh();
  mesh->addCoreSubmesh(sub);
  CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
  for (int b = 0; b < 2; ++b) {
    CalCoreBone* bone = new CalCoreBone(b ? "arm" : "root");
    bone->setCoreSkeleton(skeleton.get());
    // The root gets parent -1 and the arm parent 0.
    bone->setParentId(b - 1);
    const int id = skeleton->addCoreBone(bone);
    // The child's id is known only once the skeleton has taken the bone. Parent and child list
    // have to agree, since the check refuses a bone that lists a child whose parent is another.
    if (b) skeleton->getCoreBone(0)->addChildId(id);
  }
  // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/corvane-calcheck-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  ASSERT_NE(dir, nullptr);
  const std::string meshFile = std::string(dir) + "/m.cmf", skeletonFile = std::string(dir) + "/s.csf";
  ASSERT_TRUE(CalSaver::saveCoreMesh(meshFile, mesh.get()));
  ASSERT_TRUE(CalSaver::saveCoreSkeleton(skeletonFile, skeleton.get()));
  EXPECT_EQ(CheckCalMesh(ReadHostFile(meshFile), 2), "");
  EXPECT_EQ(CheckCalSkeleton(ReadHostFile(skeletonFile)), "");
  // The folder can be removed only when it is empty, so both files go first.
  std::remove(meshFile.c_str());
  std::remove(skeletonFile.c_str());
  ::rmdir(dir);
}

}  // namespace

// The demo rig's files fit.
TEST_F(SkinTree, TheDemoRigsFilesFit) {
  // A name missing from the map would give an empty string, which the check refuses, so a rig file
  // that was not made fails here too.
  EXPECT_EQ(CheckCalSkeleton(m_Files.m_Files["models/rig/rig.csf"]), "");
  EXPECT_EQ(CheckCalMesh(m_Files.m_Files["models/rig/rig.cmf"], 3), "");
  EXPECT_EQ(CheckCalAnimation(m_Files.m_Files["models/rig/walk.caf"], 3), "");
  EXPECT_EQ(CheckCalAnimation(m_Files.m_Files["models/rig/idle.caf"], 3), "");
}

// A file that does not fit is skipped, whichever file it is and wherever its
// line stands; the model loads with the rest (without a skeleton, empty).
TEST_F(SkinTree, AFileThatDoesNotFitIsSkippedAndTheModelLoadsTheRest) {
  SubmeshSpec badFace, badBone;
  // Entry 4 is the second corner of face 1. The other bad files bind vertex 0 to bone 5, move bone
  // 4 and close a ring of parents.
  badFace.faces[4] = 9;
  badBone.influences[0] = {5};
  m_Files.m_Files["models/bad/face.cmf"] = Mesh({badFace});
  m_Files.m_Files["models/bad/bone.cmf"] = Mesh({badBone});
  m_Files.m_Files["models/bad/bone.caf"] = Animation(1.0f, {{4, 1}});
  m_Files.m_Files["models/bad/ring.csf"] = Skeleton({{"root", -1, {}}, {"a", 2, {}}, {"b", 1, {}}});
  // A description names its files relative to its own folder, so the good files are copied next to
  // the bad ones.
  m_Files.m_Files["models/bad/rig.csf"] = m_Files.m_Files["models/rig/rig.csf"];
  m_Files.m_Files["models/bad/rig.cmf"] = m_Files.m_Files["models/rig/rig.cmf"];
  m_Files.m_Files["models/bad/walk.caf"] = m_Files.m_Files["models/rig/walk.caf"];
  // In the third case the mesh comes before the skeleton. It passes with the bone count unknown
  // and is dropped once the skeleton's three bones are known, hence the different message. The
  // ring leaves no LOD as the model's skeleton, but as the animation skeleton it costs only
  // itself.
  const struct {
    const char* description;
    const char* message;
    bool built;  // LOD 0 exists
    int meshes, animations;
  } cases[] = {
      {"skeleton=rig.csf\nmesh=face.cmf\nmesh=rig.cmf\n",
       "Not a Cal3D mesh: models/bad/face.cmf (submesh 0: face 1 names vertex 9", true, 1, 0},
      {"skeleton=rig.csf\nmesh=bone.cmf\n", "vertex 0 is bound to bone 5 the skeleton lacks", true, 0, 0},
      {"mesh=bone.cmf\nmesh=rig.cmf\nskeleton=rig.csf\n", "The mesh models/bad/bone.cmf names a bone the skeleton",
       true, 1, 0},
      {"skeleton=rig.csf\nanimation=bone.caf:walk\nanimation=walk.caf:walk\n", "track 0 moves bone 4 the skeleton lacks",
       true, 0, 1},
      {"skeleton=ring.csf\n", "Not a Cal3D skeleton: models/bad/ring.csf (bone 1 is its own ancestor)", false, 0, 0},
      {"skeleton=rig.csf\nanim_skeleton=ring.csf\nanimation_ret=walk.caf:walk\n", "its own ancestor", true, 0, 1},
      {"skeleton=rig.csf\nmesh=missing.cmf\n", "Cannot read mesh models/bad/missing.cmf", true, 0, 0},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string name = "models/bad/case" + std::to_string(k++) + ".txt";
    m_Files.m_Files[name] = c.description;
    // A new capture for each case, opened before the load, so a line logged by an earlier case
    // can't satisfy this one.
    ScopedLogCapture log;
    SkinModelCal* m = Master({name.c_str()});
    EXPECT_TRUE(m->IsLoaded());
    EXPECT_TRUE(HasLine(log, c.message));
    const SkinModelCal::LodData* lod = m->GetLod(0);
    ASSERT_EQ(lod != nullptr, c.built);
    // Without a skeleton the model counts as loaded but has no LOD, so there are no meshes or
    // animations to count.
    if (!lod) continue;
    EXPECT_EQ(lod->CoreModel->getCoreMeshCount(), c.meshes);
    EXPECT_EQ(m->GetAnimationCount(0), c.animations);
  }
}

// A submesh with springs keeps its own vertices in each instance; Cal3D
// wrote its tangents through empty rows when the instance was posed.
TEST_F(SkinTree, InstancesOfSubmeshesWithSpringsPoseAndSkin) {
  m_Files.m_Files["models/rig/springs.cmf"] = Mesh({RichSubmesh()});
  m_Files.m_Files["models/rig/springs.txt"] = "skeleton=rig.csf\nmesh=springs.cmf\nanimation=walk.caf:walk\n";
  SkinModelCal* m = Master({"models/rig/springs.txt"});
  ASSERT_TRUE(m->IsLoaded());
  SkinModelInstanceCal* inst = Instance(m);
  ASSERT_TRUE(inst->IsLoaded());
  inst->PlayAnimation(0, 0.0f, true, 0.0f);
  // StepTracks runs first, and the weight sum it returns goes into PoseAndSkin. The first step
  // only starts the track, so four steps bring it to 0.15 s.
  for (int k = 0; k < 4; ++k) inst->PoseAndSkin(0.05f, inst->StepTracks(0.05f));
  std::vector<float> vertices;
  // Four is the vertex count of the one submesh.
  EXPECT_EQ(inst->SkinSoftware(vertices), 4u);
  for (float v : vertices) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace SkinCalCheckTests
}  // namespace CorvaneTest
