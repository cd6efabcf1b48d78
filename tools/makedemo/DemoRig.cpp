/*
 * Builds small Cal3D models in memory and saves them as skeleton, mesh and animation files, with a
 * text description naming those files. A writer makes its skeleton from a bone table or a single
 * root bone, fills a StripMesh with quads for Build to turn into a core mesh, and makes its
 * animations, if it has some. Bone numbers tie these parts together: vertices and tracks refer to
 * bones by the order in which the skeleton adds them. The description is written last, and a
 * failed save returns false before it.
 */
#include "tools/makedemo/DemoRig.h"

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <vector>

#include "engine/models/SkinModel.h"

namespace {

// Bones: "root" at the origin, "spine" one unit up, "arm" half a unit along x
// from the spine. Bind rotations are the identity.
const char* const kBoneNames[] = {"root", "spine", "arm"};
// Indices into kBoneNames, -1 for the root. A parent must stand before its children, because
// MakeSkeleton looks it up as soon as the child is added.
const int kParents[] = {-1, 0, 1};
const CalVector kLocal[] = {CalVector(0, 0, 0), CalVector(0, 0, 1), CalVector(0.5f, 0, 0)};
// The sums of kLocal up the parent chain, so the two tables must change together. The arm is (0,
// 0, 1) + (0.5, 0, 0) = (0.5, 0, 1); plain sums hold because the bind rotations are the identity.
const CalVector kAbsolute[] = {CalVector(0, 0, 0), CalVector(0, 0, 1), CalVector(0.5f, 0, 1)};

// A quaternion holds the sine and cosine of half the angle, hence pi / 360: 40 degrees give h =
// 0.349 and (0, 0.342, 0, 0.940).
CalQuaternion AboutY(float degrees) {
  const float h = degrees * 3.14159265f / 360.0f;
  return CalQuaternion(0, std::sin(h), 0, std::cos(h));
}

CalCoreSkeletonPtr MakeSkeleton() {
  CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
  for (int b = 0; b < 3; ++b) {
    CalCoreBone* bone = new CalCoreBone(kBoneNames[b]);
    bone->setCoreSkeleton(skeleton.get());
    bone->setParentId(kParents[b]);
    bone->setTranslation(kLocal[b]);
    bone->setRotation(CalQuaternion(0, 0, 0, 1));
    // Takes a vertex from model space to the bone's own space. With identity rotations that is the
    // negated bind position: a vertex at (0.5, 0, 1) lands on the arm's origin.
    bone->setTranslationBoneSpace(CalVector(-kAbsolute[b].x, -kAbsolute[b].y, -kAbsolute[b].z));
    bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
    const int id = skeleton->addCoreBone(bone);
    skeleton->mapCoreBoneName(id, kBoneNames[b]);
    if (kParents[b] >= 0) skeleton->getCoreBone(kParents[b])->addChildId(id);
  }
  skeleton->calculateState();
  return skeleton;
}

// Rows of quads along bone chains, each vertex bound wholly to one bone.
struct StripMesh {
  struct V {
    CalVector p;
    int bone;
  };
  std::vector<V> vertices;
  std::vector<int> faces;
  // Applied by Strip to both ends and to side. As side is an offset and not a point, the mapping
  // must be linear, without a shift.
  std::function<CalVector(const CalVector&)> place = [](const CalVector& v) { return v; };

  // Appends a row of quads along the centre line between the two ends, with side as half the
  // width. Four segments give five rows, that is 10 vertices and 8 triangles. segments is a
  // divisor and must be at least 1.
  void Strip(CalVector from, CalVector to, CalVector side, int segments, int boneA, int boneB) {
    from = place(from), to = place(to), side = place(side);
    const int base = static_cast<int>(vertices.size());
    for (int k = 0; k <= segments; ++k) {
      const float f = static_cast<float>(k) / segments;
      CalVector c = from + (to - from) * f;
      // The row exactly half way belongs to boneB. With four segments the rows at 0 and 0.25
      // follow boneA and the other three boneB, so the bend falls in the second quad.
      const int bone = f < 0.5f ? boneA : boneB;
      vertices.push_back({c - side, bone});
      vertices.push_back({c + side, bone});
    }
    for (int k = 0; k < segments; ++k) {
      const int a = base + 2 * k;
      faces.insert(faces.end(), {a, a + 1, a + 2, a + 1, a + 3, a + 2});
    }
  }

  // The six sides of the box from lo to hi, bound to bone.
  void Box(const CalVector& lo, const CalVector& hi, int bone) {
    const CalVector c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
    for (float z : {lo.z, hi.z}) Strip(CalVector(c.x, lo.y, z), CalVector(c.x, hi.y, z), CalVector(h.x, 0, 0), 1, bone, bone);
    for (float y : {lo.y, hi.y}) Strip(CalVector(c.x, y, lo.z), CalVector(c.x, y, hi.z), CalVector(h.x, 0, 0), 1, bone, bone);
    for (float x : {lo.x, hi.x}) Strip(CalVector(x, c.y, lo.z), CalVector(x, c.y, hi.z), CalVector(0, h.y, 0), 1, bone, bone);
  }

  // Turns the collected strips into a mesh of one submesh. The normal is given to the vertices
  // unchanged: place isn't applied to it, so it must be in the file's axes.
  CalCoreMeshPtr Build(const CalVector& normal) const {
    CalCoreSubmesh* sub = new CalCoreSubmesh();
    // Must come before setVertex and setFace, which fill slots by index. There is one set of
    // texture coordinates and no springs.
    sub->reserve(static_cast<int>(vertices.size()), 1, static_cast<int>(faces.size() / 3), 0);
    sub->setCoreMaterialThreadId(0);
    for (size_t i = 0; i < vertices.size(); ++i) {
      CalCoreSubmesh::Vertex v;
      v.position = vertices[i].p;
      v.normal = normal;
      v.collapseId = -1;
      v.faceCollapseCount = 0;
      v.vectorInfluence.push_back({vertices[i].bone, 1.0f});
      sub->setVertex(static_cast<int>(i), v);
      // Projects the texture along y from the placed x and z, so the coordinates aren't held to
      // 0..1: on the demo rig's arm v runs from 0.9 to 1.1.
      CalCoreSubmesh::TextureCoordinate uv{vertices[i].p.x, vertices[i].p.z};
      sub->setTextureCoordinate(static_cast<int>(i), 0, uv);
    }
    for (size_t f = 0; f < faces.size() / 3; ++f) {
      CalCoreSubmesh::Face face;
      for (int k = 0; k < 3; ++k) face.vertexId[k] = faces[f * 3 + k];
      sub->setFace(static_cast<int>(f), face);
    }
    CalCoreMeshPtr mesh = new CalCoreMesh();
    mesh->addCoreSubmesh(sub);
    return mesh;
  }
};

// A body column (root and spine) and an arm strip, each a row of quads, all
// facing -y with the same winding.
CalCoreMeshPtr MakeMesh() {
  StripMesh m;
  m.Strip(CalVector(0, 0, 0), CalVector(0, 0, 1), CalVector(0.1f, 0, 0), 4, 0, 1);
  // side points down to keep the facing: side cross direction is x cross z = -y for the column and
  // -z cross x = -y for the arm.
  m.Strip(CalVector(0.1f, 0, 1), CalVector(1.0f, 0, 1), CalVector(0, 0, -0.1f), 4, 2, 2);
  return m.Build(CalVector(0, -1, 0));
}

// One track per bone; the arm swings about y by the angles at 0, 0.5 and 1 s.
CalCoreAnimationPtr MakeAnimation(float armFrom, float armTo, float spineSway) {
  CalCoreAnimationPtr animation = new CalCoreAnimation();
  animation->setDuration(1.0f);
  for (int b = 0; b < 3; ++b) {
    CalCoreTrack* track = new CalCoreTrack();
    track->create();
    track->setCoreBoneId(b);
    const float times[] = {0.0f, 0.5f, 1.0f};
    for (int k = 0; k < 3; ++k) {
      CalCoreKeyframe* key = new CalCoreKeyframe();
      key->create();
      key->setTime(times[k]);
      // A key holds the bone's whole local transform, so the bind offset is repeated; without it
      // the bone would sit on its parent.
      key->setTranslation(kLocal[b]);
      float angle = 0.0f;
      if (b == 2) angle = k == 1 ? armTo : armFrom;
      if (b == 1) angle = k == 1 ? spineSway : 0.0f;
      key->setRotation(AboutY(angle));
      track->addCoreKeyframe(key);
    }
    animation->addCoreTrack(track);
  }
  return animation;
}

}  // namespace

// mkdir makes one level at a time, so folder itself must exist. Its result isn't checked: a
// directory already there is fine, and one that can't be made shows up as a failed save.
bool WriteDemoRig(const std::string& folder) {
  const std::string dir = folder + "/models/rig/";
  ::mkdir((folder + "/models").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  CalCoreSkeletonPtr skeleton = MakeSkeleton();
  CalCoreMeshPtr mesh = MakeMesh();
  CalCoreAnimationPtr idle = MakeAnimation(0.0f, 0.0f, 5.0f);
  CalCoreAnimationPtr walk = MakeAnimation(-40.0f, 40.0f, 0.0f);
  bool saved = true;
  // Stops at the first file that fails. The result is kept rather than returned, so that the
  // tracks of both animations are freed on failure too.
  if (!CalSaver::saveCoreSkeleton(dir + "rig.csf", skeleton.get()) || !CalSaver::saveCoreMesh(dir + "rig.cmf", mesh.get()) ||
      !CalSaver::saveCoreAnimation(dir + "idle.caf", idle.get()) ||
      !CalSaver::saveCoreAnimation(dir + "walk.caf", walk.get()))
    saved = false;
  Corvane::FreeCalTracks(idle.get());
  Corvane::FreeCalTracks(walk.get());
  if (!saved) return false;
  std::ofstream text(dir + "rig.txt", std::ios::binary | std::ios::trunc);
  text << "# The demo rig: three bones, one mesh, an idle and a walk animation.\n"
          "skeleton=rig.csf\n"
          "mesh=rig.cmf:body\n"
          "animation=idle.caf:idle\n"
          "animation=walk.caf:walk\n"
          "onTime=walk:0.5:DemoRigSteps = (DemoRigSteps or 0) + 1\n";
  return static_cast<bool>(text);
}

// ---------------------------------------------------------------- the creature rig

namespace {

// The creature stands on the origin (y up) and faces +z: a pelvis, a spine,
// two hands (the right one the weapon's grip) and two thighs.
struct CreatureBone {
  const char* name;
  int parent;
  CalVector local;
};
// The order is fixed by use: the mesh and the animations name bones by index (1 the spine, 2 and 3
// the hands, 4 and 5 the thighs), and a parent must come before its children.
const CreatureBone kCreatureBones[] = {
    {"Bip01", -1, CalVector(0, 0.9f, 0)},          {"Bip01 Spine1", 0, CalVector(0, 0.4f, 0)},
    {"grip_r", 1, CalVector(-0.5f, 0.15f, 0)},     {"Bip01 L Hand", 1, CalVector(0.5f, 0.15f, 0)},
    {"Bip01 L Thigh", 0, CalVector(0.15f, 0, 0)},  {"Bip01 R Thigh", 0, CalVector(-0.15f, 0, 0)},
};
// Must match the number of rows above, as the loops over the table run up to it.
constexpr int kCreatureBoneCount = 6;

// The creature is described with y up; Cal3D files hold z up (as the rig above).
CalVector Scaled(const CalVector& v, float s) { return CalVector(v.x * s, v.z * s, v.y * s); }

// Adds the scaled offsets from the bone up to the root. For grip_r at scale 1 that is (-0.5, 0.15,
// 0) + (0, 0.4, 0) + (0, 0.9, 0) = (-0.5, 1.45, 0), which comes out as (-0.5, 0, 1.45) with z up.
CalVector CreatureAbsolute(int b, float s) {
  CalVector p = Scaled(kCreatureBones[b].local, s);
  for (int parent = kCreatureBones[b].parent; parent >= 0; parent = kCreatureBones[parent].parent)
    p = p + Scaled(kCreatureBones[parent].local, s);
  return p;
}

// Works like MakeSkeleton on scaled offsets. The mesh and the animations must be made with the
// same s, or they no longer fit the bones.
CalCoreSkeletonPtr MakeCreatureSkeleton(float s) {
  CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
  for (int b = 0; b < kCreatureBoneCount; ++b) {
    CalCoreBone* bone = new CalCoreBone(kCreatureBones[b].name);
    bone->setCoreSkeleton(skeleton.get());
    bone->setParentId(kCreatureBones[b].parent);
    bone->setTranslation(Scaled(kCreatureBones[b].local, s));
    bone->setRotation(CalQuaternion(0, 0, 0, 1));
    const CalVector absolute = CreatureAbsolute(b, s);
    bone->setTranslationBoneSpace(CalVector(-absolute.x, -absolute.y, -absolute.z));
    bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
    const int id = skeleton->addCoreBone(bone);
    skeleton->mapCoreBoneName(id, kCreatureBones[b].name);
    if (kCreatureBones[b].parent >= 0) skeleton->getCoreBone(kCreatureBones[b].parent)->addChildId(id);
  }
  skeleton->calculateState();
  return skeleton;
}

// A torso, two legs and two arms, each a strip of quads.
CalCoreMeshPtr MakeCreatureMesh(float s) {
  StripMesh m;
  m.place = [s](const CalVector& v) { return Scaled(v, s); };
  // The middle row lies at 0.85 + 0.45 = 1.3, the height of the spine bone (0.9 + 0.4), so the
  // torso bends at the joint.
  m.Strip(CalVector(0, 0.85f, 0), CalVector(0, 1.75f, 0), CalVector(0.2f, 0, 0), 4, 0, 1);
  // A leg hangs wholly on its thigh bone, which sits at the strip's upper end, so it swings
  // stiffly from the hip.
  m.Strip(CalVector(0.15f, 0.9f, 0), CalVector(0.15f, 0, 0), CalVector(0.07f, 0, 0), 4, 4, 4);
  m.Strip(CalVector(-0.15f, 0.9f, 0), CalVector(-0.15f, 0, 0), CalVector(0.07f, 0, 0), 4, 5, 5);
  m.Strip(CalVector(0.2f, 1.45f, 0), CalVector(0.55f, 1.45f, 0), CalVector(0, 0.06f, 0), 4, 1, 3);
  m.Strip(CalVector(-0.2f, 1.45f, 0), CalVector(-0.55f, 1.45f, 0), CalVector(0, 0.06f, 0), 4, 1, 2);
  // In the file's axes: +y there is the creature's own +z, its front.
  return m.Build(CalVector(0, 1, 0));
}

CalQuaternion AboutX(float degrees) {
  const float h = degrees * 3.14159265f / 360.0f;
  return CalQuaternion(std::sin(h), 0, 0, std::cos(h));
}

// The thighs swing about x by legs degrees (in opposite phase), the spine sways about y.
CalCoreAnimationPtr MakeCreatureAnimation(float s, float legs, float sway, float seconds = 1.0f) {
  CalCoreAnimationPtr animation = new CalCoreAnimation();
  animation->setDuration(seconds);
  for (int b = 0; b < kCreatureBoneCount; ++b) {
    CalCoreTrack* track = new CalCoreTrack();
    track->create();
    track->setCoreBoneId(b);
    const float times[] = {0.0f, 0.5f * seconds, seconds};
    for (int k = 0; k < 3; ++k) {
      CalCoreKeyframe* key = new CalCoreKeyframe();
      key->create();
      key->setTime(times[k]);
      key->setTranslation(Scaled(kCreatureBones[b].local, s));
      // Starts and ends at 1 with -1 between, so the cycle closes. With legs = 30, bone 4 goes 30,
      // -30, 30 degrees and bone 5 goes -30, 30, -30.
      const float phase = k == 1 ? -1.0f : 1.0f;
      CalQuaternion rotation(0, 0, 0, 1);
      if (b == 4) rotation = AboutX(legs * phase);
      if (b == 5) rotation = AboutX(-legs * phase);
      // The file's y is the creature's front axis, so this leans the torso sideways; the hands go
      // with it as children of the spine.
      if (b == 1) rotation = AboutY(k == 1 ? sway : 0.0f);
      key->setRotation(rotation);
      track->addCoreKeyframe(key);
    }
    animation->addCoreTrack(track);
  }
  return animation;
}

}  // namespace

// The creature's animations in id order: name, leg swing, spine sway, seconds.
struct CreatureAnimation {
  const char* name;
  float legs, sway, seconds;
};
const CreatureAnimation kCreatureAnimations[] = {
    {"idle", 0.0f, 6.0f, 1.0f},    {"walk", 30.0f, 0.0f, 1.0f},  {"flinch", 5.0f, 25.0f, 0.4f},
    {"dash", 45.0f, 0.0f, 0.6f},   {"fall", 10.0f, -35.0f, 0.8f}, {"getup", 20.0f, 15.0f, 0.6f},
    {"pose", 0.0f, 40.0f, 1.5f},
};

bool WriteDemoCreature(const std::string& folder, const std::string& name, float scale) {
  const std::string dir = folder + "/models/creature/";
  ::mkdir((folder + "/models").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  CalCoreSkeletonPtr skeleton = MakeCreatureSkeleton(scale);
  CalCoreMeshPtr mesh = MakeCreatureMesh(scale);
  bool saved = CalSaver::saveCoreSkeleton(dir + name + ".csf", skeleton.get()) &&
               CalSaver::saveCoreMesh(dir + name + ".cmf", mesh.get());
  // After a failed save the loop still makes and frees the remaining animations, but && skips
  // their saving.
  for (const CreatureAnimation& a : kCreatureAnimations) {
    CalCoreAnimationPtr animation = MakeCreatureAnimation(scale, a.legs, a.sway, a.seconds);
    saved = saved && CalSaver::saveCoreAnimation(dir + name + "_" + a.name + ".caf", animation.get());
    Corvane::FreeCalTracks(animation.get());
  }
  if (!saved) return false;
  std::ofstream text(dir + name + ".txt", std::ios::binary | std::ios::trunc);
  text << "# A demo creature: pelvis, spine, hands and thighs; idle, walk, flinch, dash, fall, get up and pose.\n"
          "skeleton=" << name << ".csf\n"
          "mesh=" << name << ".cmf:body\n";
  for (const CreatureAnimation& a : kCreatureAnimations)
    text << "animation=" << name << "_" << a.name << ".caf:" << a.name << "\n";
  return static_cast<bool>(text);
}

namespace {

// One bone at the box's foot; its appearing animation raises it from 1.2
// units under the ground to its place in one second.
CalCoreAnimationPtr MakeBoxAppearing() {
  CalCoreAnimationPtr animation = new CalCoreAnimation();
  animation->setDuration(1.0f);
  CalCoreTrack* track = new CalCoreTrack();
  track->create();
  track->setCoreBoneId(0);
  const float times[] = {0.0f, 0.5f, 1.0f};
  // The box is 1.2 high, so at the first key its top is level with the ground. It rises 0.9 in the
  // first half second and 0.3 in the second, slowing as it arrives at the bind position.
  const float heights[] = {-1.2f, -0.3f, 0.0f};
  for (int k = 0; k < 3; ++k) {
    CalCoreKeyframe* key = new CalCoreKeyframe();
    key->create();
    key->setTime(times[k]);
    key->setTranslation(CalVector(0, 0, heights[k]));
    key->setRotation(CalQuaternion(0, 0, 0, 1));
    track->addCoreKeyframe(key);
  }
  animation->addCoreTrack(track);
  return animation;
}

}  // namespace

namespace {

// One bone, "root", at the origin.
CalCoreSkeletonPtr MakeRootSkeleton() {
  CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
  CalCoreBone* bone = new CalCoreBone("root");
  bone->setCoreSkeleton(skeleton.get());
  bone->setParentId(-1);
  bone->setTranslation(CalVector(0, 0, 0));
  bone->setRotation(CalQuaternion(0, 0, 0, 1));
  bone->setTranslationBoneSpace(CalVector(0, 0, 0));
  bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
  // The inner call runs first and gives id 0, the bone that the boxes and the appearing track
  // refer to.
  skeleton->mapCoreBoneName(skeleton->addCoreBone(bone), "root");
  skeleton->calculateState();
  return skeleton;
}

}  // namespace

bool WriteDemoPickupBox(const std::string& folder) {
  const std::string dir = folder + "/models/pickup_box_1/";
  ::mkdir((folder + "/models").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  CalCoreSkeletonPtr skeleton = MakeRootSkeleton();
  // A 1.2 box standing on the origin (z up).
  StripMesh m;
  m.Box(CalVector(-0.6f, -0.6f, 0), CalVector(0.6f, 0.6f, 1.2f), 0);
  CalCoreMeshPtr mesh = m.Build(CalVector(0, 0, 1));
  CalCoreAnimationPtr appearing = MakeBoxAppearing();
  const bool saved = CalSaver::saveCoreSkeleton(dir + "pickup_box.csf", skeleton.get()) &&
                     CalSaver::saveCoreMesh(dir + "pickup_box.cmf", mesh.get()) &&
                     CalSaver::saveCoreAnimation(dir + "pickup_box_appear.caf", appearing.get());
  Corvane::FreeCalTracks(appearing.get());
  if (!saved) return false;
  std::ofstream text(dir + "pickup_box.txt", std::ios::binary | std::ios::trunc);
  text << "# The demo pick-up box: one bone, a 1.2 box, the appearing animation first.\n"
          "skeleton=pickup_box.csf\n"
          "mesh=pickup_box.cmf:box\n"
          "animation=pickup_box_appear.caf:appear\n";
  return static_cast<bool>(text);
}

bool WriteDemoRifle(const std::string& folder) {
  const std::string dir = folder + "/models/weapons/";
  ::mkdir((folder + "/models").c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  CalCoreSkeletonPtr skeleton = MakeRootSkeleton();
  // Held at the grip (the origin), the muzzle forward along +y, z up: the
  // receiver, the barrel, the stock behind, the magazine and the grip below.
  StripMesh m;
  // The first three boxes meet end to end along y: stock -0.5 to -0.12, receiver -0.12 to 0.35,
  // barrel 0.35 to 0.8. The magazine and the grip reach up to z = 0, the receiver's underside.
  m.Box(CalVector(-0.05f, -0.12f, 0.0f), CalVector(0.05f, 0.35f, 0.14f), 0);
  m.Box(CalVector(-0.025f, 0.35f, 0.05f), CalVector(0.025f, 0.8f, 0.1f), 0);
  m.Box(CalVector(-0.04f, -0.5f, -0.04f), CalVector(0.04f, -0.12f, 0.1f), 0);
  m.Box(CalVector(-0.04f, 0.12f, -0.26f), CalVector(0.04f, 0.26f, 0.0f), 0);
  m.Box(CalVector(-0.035f, -0.08f, -0.16f), CalVector(0.035f, 0.02f, 0.0f), 0);
  CalCoreMeshPtr mesh = m.Build(CalVector(0, 0, 1));
  if (!CalSaver::saveCoreSkeleton(dir + "ak47.csf", skeleton.get()) ||
      !CalSaver::saveCoreMesh(dir + "ak47.cmf", mesh.get()))
    return false;
  std::ofstream text(dir + "ak47.txt", std::ios::binary | std::ios::trunc);
  text << "# The demo rifle: one bone, five boxes, held at the origin, the muzzle along +y.\n"
          "skeleton=ak47.csf\n"
          "mesh=ak47.cmf:rifle\n";
  return static_cast<bool>(text);
}
