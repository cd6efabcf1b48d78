// Cal3D binary skeleton, mesh and animation files written field by field,
// for the layout checks' tests and the fuzz seeds.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Corvane::Test {

// Builds whole files in memory as byte strings: a spec struct describes the bones, submeshes or
// tracks, and one function per file kind walks it through a CalWriter, whose calls chain in file
// order. Counts go ahead of the items they cover and come from the spec's vectors, except where
// the spec gives the number itself. Indices are written unchecked, so a spec can also describe a
// broken file, and Patch can then alter a single field of a finished one.
constexpr int32_t kCalVersion = 1100;

// Fields as Cal3D writes them: 32-bit little-endian integers and floats.
struct CalWriter {
  std::string bytes;
  CalWriter& Raw(const char* data, size_t size) {
    bytes.append(data, size);
    return *this;
  }
  // Copies the value's bytes as they lie in memory, so the output is little-endian only on a
  // little-endian host.
  CalWriter& Int(int32_t v) { return Raw(reinterpret_cast<const char*>(&v), 4); }
  CalWriter& Float(float v) { return Raw(reinterpret_cast<const char*>(&v), 4); }
  CalWriter& Floats(int count, float v = 0.0f) {
    for (int i = 0; i < count; ++i) Float(v);
    return *this;
  }
  CalWriter& Name(const char* text) {
    // The length counts the terminating zero, which is written too: "arm" gives 4 and then four
    // bytes.
    Int(static_cast<int32_t>(std::strlen(text) + 1));
    return Raw(text, std::strlen(text) + 1);
  }
  // Takes four bytes of magic, so a three-letter literal brings its terminating zero along.
  CalWriter& Header(const char* magic, int32_t version = kCalVersion) { return Raw(magic, 4).Int(version); }
};

// Overwrites the 32-bit field at `offset`.
inline std::string Patch(std::string bytes, size_t offset, int32_t value) {
  // Needs offset + 4 to be within the string; nothing checks it.
  std::memcpy(&bytes[offset], &value, 4);
  return bytes;
}

struct BoneSpec {
  const char* name;
  int32_t parent;
  std::vector<int32_t> children;
};

// Root, spine and arm, as the demo rig.
inline std::vector<BoneSpec> ThreeBones() { return {{"root", -1, {1}}, {"spine", 0, {2}}, {"arm", 1, {}}}; }

// Each bone the child of the one before.
inline std::vector<BoneSpec> Chain(int32_t count) {
  std::vector<BoneSpec> bones;
  for (int32_t b = 0; b < count; ++b) {
    bones.push_back({"b", b - 1, {}});
    if (b + 1 < count) bones.back().children.push_back(b + 1);
  }
  return bones;
}

inline std::string Skeleton(const std::vector<BoneSpec>& bones, int32_t version = kCalVersion) {
  CalWriter w;
  w.Header("CSF", version).Int(static_cast<int32_t>(bones.size()));
  for (const BoneSpec& b : bones) {
    // Two transforms, each a translation and the identity rotation 0, 0, 0, 1.
    w.Name(b.name).Floats(3).Floats(3).Float(1).Floats(3).Floats(3).Float(1).Int(b.parent);
    w.Int(static_cast<int32_t>(b.children.size()));
    for (int32_t c : b.children) w.Int(c);
  }
  return w.bytes;
}

struct SubmeshSpec {
  int32_t maps = 1;
  std::vector<std::vector<int32_t>> influences{{0}, {0, 1}, {1}, {2}};
  std::vector<int32_t> faces{0, 1, 2, 0, 2, 3};
  int32_t lods = 0;
  // Parallel to influences: Mesh reads one entry per vertex, so adding vertices means growing
  // both.
  std::vector<std::array<int32_t, 2>> collapse{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};  // id, faces removed
  std::vector<std::array<int32_t, 2>> springs;
};

inline std::string Mesh(const std::vector<SubmeshSpec>& submeshes, int32_t version = kCalVersion) {
  CalWriter w;
  w.Header("CMF", version).Int(static_cast<int32_t>(submeshes.size()));
  for (const SubmeshSpec& s : submeshes) {
    const int32_t vertices = static_cast<int32_t>(s.influences.size());
    w.Int(0).Int(vertices).Int(static_cast<int32_t>(s.faces.size() / 3)).Int(s.lods);
    w.Int(static_cast<int32_t>(s.springs.size())).Int(s.maps);
    for (int32_t v = 0; v < vertices; ++v) {
      // The low bit gives x and the rest y, so vertices 0 to 3 are the corners (0,0), (1,0), (0,1)
      // and (1,1).
      w.Float(static_cast<float>(v & 1)).Float(static_cast<float>(v >> 1)).Float(0).Floats(2).Float(1);
      w.Int(s.collapse[v][0]).Int(s.collapse[v][1]);
      for (int32_t m = 0; m < s.maps; ++m) w.Float(static_cast<float>(v & 1)).Float(static_cast<float>(v >> 1));
      w.Int(static_cast<int32_t>(s.influences[v].size()));
      // Equal shares that sum to 1: two bones get 0.5 each.
      for (int32_t bone : s.influences[v]) w.Int(bone).Float(1.0f / s.influences[v].size());
      // The per-vertex weight is present only when the submesh has springs.
      if (!s.springs.empty()) w.Float(1);
    }
    for (const auto& spring : s.springs) w.Int(spring[0]).Int(spring[1]).Float(1).Float(0.5f);
    for (int32_t f : s.faces) w.Int(f);
  }
  return w.bytes;
}

// A spring between vertices 1 and 2, two maps and one LOD step: vertex 3
// falls onto vertex 0 and takes face 1 with it.
inline SubmeshSpec RichSubmesh() {
  SubmeshSpec s;
  s.maps = 2;
  s.springs = {{1, 2}};
  s.lods = 1;
  s.collapse[3] = {0, 1};
  return s;
}

struct TrackSpec {
  int32_t bone;
  int32_t keyframes;
};

inline std::string Animation(float duration, const std::vector<TrackSpec>& tracks, int32_t version = kCalVersion) {
  CalWriter w;
  w.Header("CAF", version).Float(duration).Int(static_cast<int32_t>(tracks.size()));
  for (const TrackSpec& t : tracks) {
    w.Int(t.bone).Int(t.keyframes);
    // Times run evenly from 0 to duration: 2 s with three keyframes gives 0, 1 and 2. The max
    // keeps a lone keyframe from dividing by zero and puts it at 0.
    for (int32_t k = 0; k < t.keyframes; ++k)
      w.Float(duration * k / std::max(1, t.keyframes - 1)).Floats(3).Floats(3).Float(1);
  }
  return w.bytes;
}
}  // namespace Corvane::Test
