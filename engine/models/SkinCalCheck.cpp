/*
 * Walks the raw bytes of a Cal3D skeleton, mesh or animation file and answers the first thing that
 * does not fit as text. Each check makes one pass with a cursor that refuses to move past the end:
 * header, counts, records, then a test that nothing is left over. A count is measured against the
 * bytes left before its records are read, which is why many reads inside the loops ignore their
 * result. The skeleton check gathers parents and child lists on that pass and tests the tree
 * afterwards.
 */
#include "engine/models/SkinCalCheck.h"

#include <cal3d/global.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Corvane {

namespace {

// Little-endian 32-bit fields, as Cal3D writes them on this platform.
class CalBytes {
 public:
  explicit CalBytes(std::string_view bytes) : m_Bytes(bytes) {}

  // m_Pos only moves after a test against this value, so it never passes the size and the unsigned
  // subtraction cannot wrap.
  size_t Left() const { return m_Bytes.size() - m_Pos; }
  bool Int(int32_t& value) {
    if (Left() < 4) return false;
    // Copied rather than read through a cast pointer, because a field that follows a name may
    // start at an unaligned address.
    std::memcpy(&value, m_Bytes.data() + m_Pos, 4);
    m_Pos += 4;
    return true;
  }
  bool Float(float& value) {
    if (Left() < 4) return false;
    std::memcpy(&value, m_Bytes.data() + m_Pos, 4);
    m_Pos += 4;
    return true;
  }
  bool Skip(size_t count) {
    if (Left() < count) return false;
    m_Pos += count;
    return true;
  }
  // A length, then that many bytes ending in the terminating zero.
  bool String() {
    int32_t length = 0;
    // The stored length counts the terminating zero, so a three-letter name has length 4.
    // Requiring at least 1 keeps the lookup of the last byte from reaching back before the string.
    if (!Int(length) || length < 1 || static_cast<size_t>(length) > Left()) return false;
    if (m_Bytes[m_Pos + length - 1] != '\0') return false;
    m_Pos += static_cast<size_t>(length);
    return true;
  }
  bool Magic(const char (&magic)[4]) {
    if (Left() < 4 || std::memcmp(m_Bytes.data() + m_Pos, magic, 4) != 0) return false;
    m_Pos += 4;
    return true;
  }

 private:
  std::string_view m_Bytes;
  size_t m_Pos = 0;
};

std::string Say(const char* format, ...) {
  // A message longer than 159 characters is cut; vsnprintf still ends it with a zero.
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

const char* const kTruncated = "the file ends early";

// Magic and version; empty when both fit.
std::string CheckHeader(CalBytes& in, const char (&magic)[4]) {
  if (!in.Magic(magic)) return "wrong magic";
  int32_t version = 0;
  if (!in.Int(version)) return kTruncated;
  if (version < Cal::EARLIEST_COMPATIBLE_FILE_VERSION || version > Cal::CURRENT_FILE_VERSION)
    return Say("version %d outside %d..%d", version, Cal::EARLIEST_COMPATIBLE_FILE_VERSION,
               Cal::CURRENT_FILE_VERSION);
  return {};
}

// A count of at least `least` items of at least `each` bytes that the bytes
// left can hold.
bool ReadCount(CalBytes& in, int32_t& count, int32_t least, size_t each, const char* what, std::string& why) {
  if (!in.Int(count)) {
    why = kTruncated;
    return false;
  }
  // The lower bound is tested first, so a negative count never reaches the unsigned cast, and the
  // 64-bit product cannot overflow. Three keyframes of 32 bytes need 96 bytes; with 95 left the
  // count is refused.
  if (count < least || static_cast<uint64_t>(count) * each > in.Left()) {
    why = Say("%s count %d does not fit the %zu bytes left", what, count, in.Left());
    return false;
  }
  return true;
}

std::string CheckEnd(const CalBytes& in) {
  return in.Left() ? Say("%zu bytes after the end", in.Left()) : std::string();
}

// With 30 bones the ids 0 to 29 fit; with a count of -1 each id from 0 up does.
bool BoneFits(int32_t bone, int32_t boneCount) { return bone >= 0 && (boneCount < 0 || bone < boneCount); }

// Name, translation, rotation, bone-space translation and rotation, parent,
// child count.
constexpr size_t kBoneBytes = 4 + 1 + 14 * 4 + 4 + 4;
// Position, normal, collapse id, face collapse count, influence count.
constexpr size_t kVertexBytes = 8 * 4 + 4;
// The six integers that CheckSubmesh reads first.
constexpr size_t kSubmeshBytes = 6 * 4;
constexpr size_t kKeyframeBytes = 8 * 4;
// Bone id and keyframe count plus the one keyframe a track must have: 8 + 32 = 40 bytes.
constexpr size_t kTrackBytes = 2 * 4 + kKeyframeBytes;

std::string CheckSubmesh(CalBytes& in, int32_t s, int32_t boneCount) {
  std::string why;
  int32_t material = 0, vertices = 0, faces = 0, lods = 0, springs = 0, maps = 0;
  if (!in.Int(material) || !in.Int(vertices) || !in.Int(faces) || !in.Int(lods) || !in.Int(springs) ||
      !in.Int(maps))
    return kTruncated;
  if (maps < 0 || maps > CAL_MAX_TEXTURE_MAPS)
    return Say("submesh %d has %d texture maps (0..%d)", s, maps, CAL_MAX_TEXTURE_MAPS);
  if (vertices > 0 && maps == 0) return Say("submesh %d has no texture map covering its vertices", s);
  if (faces < 0 || springs < 0) return Say("submesh %d has a negative face or spring count", s);
  // A minimum, since influences come on top. Two maps and springs give 36 + 16 + 4 = 56 bytes per
  // vertex. The map count was range-checked above, so its cast never sees a negative value.
  const size_t vertexBytes = kVertexBytes + 8 * static_cast<size_t>(maps) + (springs > 0 ? 4 : 0);
  if (vertices < 0 || static_cast<uint64_t>(vertices) * vertexBytes > in.Left())
    return Say("submesh %d: vertex count %d does not fit the %zu bytes left", s, vertices, in.Left());
  // Keeps firstCollapsed at 0 or above: 100 vertices with 30 LOD steps leave vertices 70 to 99 to
  // be collapsed.
  if (lods < 0 || lods > vertices) return Say("submesh %d: LOD count %d outside 0..%d", s, lods, vertices);

  // Vertices from `firstCollapsed` on are removed by the LOD steps, the last
  // first; each must fall onto an earlier vertex, or the collapse never ends.
  const int32_t firstCollapsed = vertices - lods;
  // 64 bits wide, because a sum of many 32-bit counts can leave the int32_t range before it is
  // compared with the face count.
  int64_t collapsedFaces = 0;
  for (int32_t v = 0; v < vertices; ++v) {
    int32_t collapse = 0, faceCollapse = 0, influences = 0;
    // These reads cannot fail: the vertex count test covers the first vertex, and the test at the
    // end of the loop body covers each later one.
    in.Skip(6 * 4);
    in.Int(collapse);
    in.Int(faceCollapse);
    in.Skip(8 * static_cast<size_t>(maps));
    if (v >= firstCollapsed) {
      // Vertex 0 has no earlier vertex to fall onto, so a submesh in which every vertex collapses
      // is refused here.
      if (collapse < 0 || collapse >= v)
        return Say("submesh %d: vertex %d collapses onto %d", s, v, collapse);
      if (faceCollapse < 0) return Say("submesh %d: vertex %d removes %d faces", s, v, faceCollapse);
      collapsedFaces += faceCollapse;
    }
    if (!ReadCount(in, influences, 0, 8, "influence", why)) return Say("submesh %d, vertex %d: %s", s, v, why.c_str());
    for (int32_t i = 0; i < influences; ++i) {
      int32_t bone = 0;
      in.Int(bone);
      in.Skip(4);
      if (!BoneFits(bone, boneCount))
        return Say("submesh %d: vertex %d is bound to bone %d the skeleton lacks", s, v, bone);
    }
    // The spring weight.
    if (springs > 0 && !in.Skip(4)) return kTruncated;
    // Influences have used bytes beyond the minimum, so the remaining vertices are measured again
    // before the next round reads without checks.
    if (v + 1 < vertices && static_cast<uint64_t>(vertices - v - 1) * vertexBytes > in.Left()) return kTruncated;
  }
  if (collapsedFaces > faces)
    return Say("submesh %d: the LOD steps remove %lld of %d faces", s, static_cast<long long>(collapsedFaces), faces);
  // Springs: two vertices, coefficient, idle length.
  if (static_cast<uint64_t>(springs) * 16 > in.Left())
    return Say("submesh %d: spring count %d does not fit the %zu bytes left", s, springs, in.Left());
  for (int32_t k = 0; k < springs; ++k) {
    int32_t a = 0, b = 0;
    in.Int(a);
    in.Int(b);
    in.Skip(8);
    if (a < 0 || a >= vertices || b < 0 || b >= vertices)
      return Say("submesh %d: spring %d joins vertices %d and %d of %d", s, k, a, b, vertices);
  }
  if (static_cast<uint64_t>(faces) * 12 > in.Left())
    return Say("submesh %d: face count %d does not fit the %zu bytes left", s, faces, in.Left());
  for (int32_t f = 0; f < faces; ++f)
    for (int k = 0; k < 3; ++k) {
      // The twelve bytes per face were measured above, so only the range is left to test. A
      // submesh without vertices can have no faces.
      int32_t vertex = 0;
      in.Int(vertex);
      if (vertex < 0 || vertex >= vertices)
        return Say("submesh %d: face %d names vertex %d of %d", s, f, vertex, vertices);
    }
  return {};
}

}  // namespace

std::string CheckCalSkeleton(std::string_view bytes) {
  CalBytes in(bytes);
  std::string why = CheckHeader(in, Cal::SKELETON_FILE_MAGIC);
  if (!why.empty()) return why;
  int32_t count = 0;
  if (!ReadCount(in, count, 1, kBoneBytes, "bone", why)) return why;
  std::vector<int32_t> parents(static_cast<size_t>(count));
  std::vector<std::pair<int32_t, int32_t>> children;  // parent, child
  for (int32_t b = 0; b < count; ++b) {
    int32_t childCount = 0;
    if (!in.String()) return Say("bone %d has no name that fits", b);
    if (!in.Skip(14 * 4) || !in.Int(parents[b])) return kTruncated;
    if (!ReadCount(in, childCount, 0, 4, "child", why)) return Say("bone %d: %s", b, why.c_str());
    for (int32_t c = 0; c < childCount; ++c) {
      int32_t child = 0;
      in.Int(child);
      // Kept for later, because a child may come after its parent in the file and its own parent
      // field is not read yet.
      children.emplace_back(b, child);
    }
  }
  why = CheckEnd(in);
  if (!why.empty()) return why;
  for (int32_t b = 0; b < count; ++b)
    if (parents[b] < -1 || parents[b] >= count || parents[b] == b)
      return Say("bone %d has parent %d of %d bones", b, parents[b], count);
  // Cal3D walks the tree from the roots down the child lists: each listed
  // child must be a bone whose parent is the bone listing it.
  for (const auto& [parent, child] : children)
    if (child < 0 || child >= count || parents[child] != parent)
      return Say("bone %d lists child %d, which is not its child", parent, child);
  // Parent chains end at a root, within the depth Cal3D's recursive walks take.
  std::vector<int32_t> depth(static_cast<size_t>(count), -1), chain;  // -2: on the current walk
  // Each walk climbs until it meets a root or a bone of known depth, then numbers the chain from
  // the top down. Parents {1, 2, -1} give the chain 0, 1, 2 and the depths 2, 1, 0. Bones already
  // numbered are not climbed again, so the work stays proportional to the bone count.
  for (int32_t b = 0; b < count; ++b) {
    chain.clear();
    int32_t at = b;
    while (at >= 0 && depth[at] == -1) {
      depth[at] = -2;
      chain.push_back(at);
      at = parents[at];
    }
    // Meeting a bone marked on this same walk means a loop, as with parents {1, 0}.
    if (at >= 0 && depth[at] == -2) return Say("bone %d is its own ancestor", at);
    int32_t d = at < 0 ? 0 : depth[at] + 1;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) depth[*it] = d++;
    // After the loop d is one more than the depth of b, also when b was numbered by an earlier
    // walk and the chain is empty.
    if (d - 1 > CAL_MAX_BONE_DEPTH) return Say("bone %d lies %d bones below its root", b, d - 1);
  }
  return {};
}

std::string CheckCalMesh(std::string_view bytes, int32_t boneCount) {
  CalBytes in(bytes);
  std::string why = CheckHeader(in, Cal::MESH_FILE_MAGIC);
  if (!why.empty()) return why;
  int32_t count = 0;
  // A mesh of no submeshes is accepted, provided that nothing follows the count.
  if (!ReadCount(in, count, 0, kSubmeshBytes, "submesh", why)) return why;
  for (int32_t s = 0; s < count; ++s) {
    why = CheckSubmesh(in, s, boneCount);
    if (!why.empty()) return why;
  }
  return CheckEnd(in);
}

std::string CheckCalAnimation(std::string_view bytes, int32_t boneCount) {
  CalBytes in(bytes);
  std::string why = CheckHeader(in, Cal::ANIMATION_FILE_MAGIC);
  if (!why.empty()) return why;
  float duration = 0.0f;
  if (!in.Float(duration)) return kTruncated;
  // NaN would pass the comparison with 0, so finiteness needs its own test.
  if (!std::isfinite(duration) || duration <= 0.0f) return Say("duration %g is not a positive time", duration);
  int32_t tracks = 0;
  if (!ReadCount(in, tracks, 1, kTrackBytes, "track", why)) return why;
  for (int32_t t = 0; t < tracks; ++t) {
    int32_t bone = 0, keyframes = 0;
    if (!in.Int(bone)) return kTruncated;
    if (!BoneFits(bone, boneCount)) return Say("track %d moves bone %d the skeleton lacks", t, bone);
    if (!ReadCount(in, keyframes, 1, kKeyframeBytes, "keyframe", why)) return Say("track %d: %s", t, why.c_str());
    // Only skipped, not examined: ReadCount has shown that the keyframes fit, but their times and
    // values are not checked.
    in.Skip(kKeyframeBytes * static_cast<size_t>(keyframes));
    if (t + 1 < tracks && static_cast<uint64_t>(tracks - t - 1) * kTrackBytes > in.Left()) return kTruncated;
  }
  return CheckEnd(in);
}

}  // namespace Corvane
