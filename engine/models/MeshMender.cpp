/*
 * Gives the vertices of an indexed triangle list a normal, tangent and binormal, copying a vertex
 * when separate smoothing groups share it. Mend drives the passes: BuildTriangles computes each
 * triangle's vectors and files its number under the positions it touches, then SmoothAtPosition
 * visits each position once per vector kind, lets GroupTriangles sort the triangles there and
 * writes each group's summed direction. Splits change the corner indices in m_aTriangles, so the
 * caller's index list is updated only after the last one. These members are scratch state shared
 * by the passes, so one object can run only one Mend at a time.
 */
#include "engine/models/MeshMender.h"

#include <cmath>
#include <set>

namespace {

using F3 = MeshMender::Float3;

F3 Add(const F3& a, const F3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
F3 Sub(const F3& a, const F3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
F3 Scale(const F3& a, float f) { return {a.x * f, a.y * f, a.z * f}; }
float Dot(const F3& a, const F3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
F3 Cross(const F3& a, const F3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(const F3& a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero (never a vector of NaNs).
F3 Normalized(const F3& a) {
  const float length = Length(a);
  return length > 0.0f ? Scale(a, 1.0f / length) : a;
}
bool SamePosition(const F3& a, const F3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The numbers follow the order of Kind: 0 is the normal, 1 the tangent and anything else the
// binormal.
F3& Vector(MeshMender::Vertex& v, int kind) { return kind == 0 ? v.normal : kind == 1 ? v.tangent : v.binormal; }

}  // namespace

MeshMender::MeshMender() = default;
MeshMender::~MeshMender() = default;

bool MeshMender::Mend(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& newToOld,
                      int wrapFix) {
  // The thresholds are cosines. -1 belongs to exactly opposite vectors, the loosest limit
  // CanSmooth can compare with.
  m_fThreshold[0] = m_fThreshold[1] = m_fThreshold[2] = -1.0f;
  m_aTriangles.clear();
  m_Positions.clear();
  // Drops a trailing incomplete triangle: 8 indices become 6.
  indices.resize(indices.size() / 3 * 3);
  // Every output vertex names the input vertex it descends from.
  newToOld.resize(vertices.size());
  for (uint32_t i = 0; i < newToOld.size(); ++i) newToOld[i] = i;
  for (uint32_t& index : indices)
    if (index >= vertices.size()) index = 0;  // an index past the list reads vertex 0, never past the end

  // Has to come before BuildTriangles, which derives tangents and binormals from s and t and
  // copies the indices.
  if (wrapFix == 1) FixTextureWrap(vertices, indices, newToOld);
  BuildTriangles(vertices, indices);
  // Copies made while smoothing keep their position, so the triangle lists in m_Positions stay
  // valid as the vertex list grows.
  for (const auto& entry : m_Positions)
    for (int kind = NORMAL; kind <= BINORMAL; ++kind)
      SmoothAtPosition(vertices, entry.first, entry.second, Kind(kind), newToOld);

  for (const Triangle& triangle : m_aTriangles)
    for (int k = 0; k < 3; ++k) indices[triangle.number * 3 + k] = triangle.index[k];
  // Waits until all three kinds are smoothed, since it adjusts the tangent and binormal to the
  // final normal.
  for (Vertex& v : vertices) Orthonormalize(v);
  m_aTriangles.clear();
  m_Positions.clear();
  return true;
}

// Looks at each edge for s and t separately. Two values within 0 to 1 but more than 0.5 apart
// count as a wrap, and the lower one is raised by 1: 0.9 and 0.1 become 0.9 and 1.1. The raised
// value is out of range, so later edges of the triangle leave it alone.
void MeshMender::FixTextureWrap(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices,
                                std::vector<uint32_t>& newToOld) {
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    uint32_t copied[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};  // the copy made for a corner in this triangle
    for (int k = 0; k < 3; ++k) {
      for (int coordinate = 0; coordinate < 2; ++coordinate) {
        const int a = k, b = (k + 1) % 3;
        auto value = [&](int corner) -> float& {
          Vertex& v = vertices[indices[t + corner]];
          return coordinate == 0 ? v.s : v.t;
        };
        const float va = value(a), vb = value(b);
        if (va < 0.0f || va > 1.0f || vb < 0.0f || vb > 1.0f || std::fabs(va - vb) <= 0.5f) continue;
        const int low = va < vb ? a : b;
        // One copy serves the corner for both coordinates and both of its edges. Other triangles
        // keep the unshifted vertex.
        if (copied[low] == UINT32_MAX) {
          const uint32_t source = indices[t + low];
          Vertex copy = vertices[source];
          vertices.push_back(copy);
          // Takes over the source's entry instead of its index, so a copy of a copy still names an
          // input vertex.
          newToOld.push_back(newToOld[source]);
          copied[low] = static_cast<uint32_t>(vertices.size() - 1);
          indices[t + low] = copied[low];
        }
        // value reads the index again, so this changes the new copy and not the shared source
        // vertex.
        value(low) += 1.0f;
      }
    }
  }
}

void MeshMender::BuildTriangles(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices) {
  // Points to the vector object, not to its elements, so it survives the reallocations that
  // splitting causes.
  m_pVertices = &vertices;
  m_aTriangles.resize(indices.size() / 3);
  for (uint32_t n = 0; n < m_aTriangles.size(); ++n) {
    Triangle& triangle = m_aTriangles[n];
    triangle.number = n;
    for (int k = 0; k < 3; ++k) triangle.index[k] = indices[n * 3 + k];
    const Vertex& v0 = vertices[triangle.index[0]];
    const Vertex& v1 = vertices[triangle.index[1]];
    const Vertex& v2 = vertices[triangle.index[2]];
    const F3 e1 = Sub(v1.pos, v0.pos), e2 = Sub(v2.pos, v0.pos);
    triangle.normal = Cross(e1, e2);  // length: twice the area (area weighting 1)
    const float du1 = v1.s - v0.s, dv1 = v1.t - v0.t, du2 = v2.s - v0.s, dv2 = v2.t - v0.t;
    float d = du1 * dv2 - du2 * dv1;
    // Texture coordinates that span almost no area would make the division blow up. With 1 the
    // vectors stay finite, and they are zero if all three corners have the same s and t.
    if (std::fabs(d) <= 0.0001f) d = 1.0f;
    // Solves the two edges for the directions in which s and t grow. Edges (1,0,0) and (0,1,0)
    // with s, t steps (1,0) and (0,1) give d = 1, tangent (1,0,0) and binormal (0,1,0).
    triangle.tangent = Scale(Sub(Scale(e1, dv2), Scale(e2, dv1)), 1.0f / d);
    triangle.binormal = Scale(Sub(Scale(e2, du1), Scale(e1, du2)), 1.0f / d);
    for (int k = 0; k < 3; ++k) {
      const F3& p = vertices[triangle.index[k]].pos;
      m_Positions[Key{p.x, p.y, p.z}].push_back(n);
    }
  }
}

// Compares positions, not indices, so triangles stay connected across vertices duplicated for a
// seam. Either edge direction matches.
bool MeshMender::SharesEdge(const Triangle& a, const Triangle& b, const std::vector<Vertex>& vertices) const {
  for (int i = 0; i < 3; ++i) {
    const F3& a0 = vertices[a.index[i]].pos;
    const F3& a1 = vertices[a.index[(i + 1) % 3]].pos;
    for (int j = 0; j < 3; ++j) {
      const F3& b0 = vertices[b.index[j]].pos;
      const F3& b1 = vertices[b.index[(j + 1) % 3]].pos;
      if ((SamePosition(a0, b0) && SamePosition(a1, b1)) || (SamePosition(a0, b1) && SamePosition(a1, b0)))
        return true;
    }
  }
  return false;
}

bool MeshMender::CanSmooth(const Triangle& a, const Triangle& b, Kind kind) const {
  const F3& va = kind == NORMAL ? a.normal : kind == TANGENT ? a.tangent : a.binormal;
  const F3& vb = kind == NORMAL ? b.normal : kind == TANGENT ? b.tangent : b.binormal;
  const float la = Length(va), lb = Length(vb);
  // Written as a negated comparison so that a NaN length is refused too.
  if (!(la > 0.0f) || !(lb > 0.0f)) return false;  // a zero vector never passes
  return Dot(va, vb) / (la * lb) >= m_fThreshold[kind];
}

void MeshMender::GroupTriangles(uint32_t start, const std::vector<uint32_t>& triangles, Kind kind,
                                std::vector<std::vector<uint32_t>>& groups) {
  // Walks the fan: recursion on the first neighbour, iteration on the second.
  int64_t current = start;
  while (current >= 0 && !m_aTriangles[current].handled) {
    Triangle& t = m_aTriangles[current];
    int64_t neighbour[2] = {-1, -1};
    int found = 0;
    for (uint32_t other : triangles) {
      if (found == 2) break;
      // A triangle with two corners at one position is listed there twice, so the first neighbour
      // can turn up again and must not fill both places.
      if (other == t.number || (found == 1 && neighbour[0] == other)) continue;
      if (SharesEdge(t, m_aTriangles[other], *m_pVertices)) neighbour[found++] = other;
    }
    for (int64_t n : neighbour) {
      if (n < 0) continue;
      const Triangle& other = m_aTriangles[n];
      // A neighbour not yet visited still has group -1 and is passed over here; it can join this
      // triangle's group when its own turn comes.
      if (other.group >= 0 && CanSmooth(t, other, kind)) {
        groups[other.group].push_back(t.number);
        t.group = other.group;
      }
    }
    if (t.group < 0) {
      t.group = static_cast<int32_t>(groups.size());
      groups.push_back({t.number});
    }
    // Set before the recursion, so that a walk coming back round a closed fan stops here.
    t.handled = true;
    if (neighbour[0] >= 0) GroupTriangles(static_cast<uint32_t>(neighbour[0]), triangles, kind, groups);
    current = neighbour[1];
  }
}

void MeshMender::SmoothAtPosition(std::vector<Vertex>& vertices, const Key& position,
                                  const std::vector<uint32_t>& triangles, Kind kind, std::vector<uint32_t>& newToOld) {
  // Triangles keep the marks of the previous kind or position, so grouping has to start from a
  // clean slate.
  for (uint32_t n : triangles) {
    m_aTriangles[n].handled = false;
    m_aTriangles[n].group = -1;
  }
  std::vector<std::vector<uint32_t>> groups;
  for (uint32_t n : triangles)
    if (!m_aTriangles[n].handled) GroupTriangles(n, triangles, kind, groups);

  const F3 p{position[0], position[1], position[2]};
  // Vertices already written by an earlier group for this kind. The first group writes in place,
  // and a later group that meets the same vertex gets a copy.
  std::set<uint32_t> claimed;
  for (const std::vector<uint32_t>& members : groups) {
    F3 sum;
    for (uint32_t n : members) {
      const Triangle& t = m_aTriangles[n];
      // The vectors are not unit length, so a triangle's size weighs in: the normal of one with
      // twice the area counts double.
      sum = Add(sum, kind == NORMAL ? t.normal : kind == TANGENT ? t.tangent : t.binormal);
    }
    const F3 value = Normalized(sum);
    std::vector<uint32_t> recorded;
    for (uint32_t n : members) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t index = m_aTriangles[n].index[k];
        if (!SamePosition(vertices[index].pos, p)) continue;
        uint32_t result = index;
        if (claimed.count(index) == 0) {
          Vector(vertices[index], kind) = value;
        } else {
          Vertex copy = vertices[index];
          Vector(copy, kind) = value;
          vertices.push_back(copy);
          newToOld.push_back(newToOld[index]);
          result = static_cast<uint32_t>(vertices.size() - 1);
          // Moves the whole group to the copy, so its other triangles find the new index and do
          // not split the vertex again.
          for (uint32_t m : members)
            for (uint32_t& corner : m_aTriangles[m].index)
              if (corner == index) corner = result;
        }
        recorded.push_back(result);
      }
    }
    // Added only after the whole group is done. Doing it inside the loop would make triangles of
    // one group split the vertex they share.
    claimed.insert(recorded.begin(), recorded.end());
  }
}

void MeshMender::Orthonormalize(Vertex& v) {
  // A vertex used by no triangle arrives here with its vectors still zero. It ends with normal
  // (0,1,0), tangent (0,0,-1) and binormal (-1,0,0).
  if (Length(v.normal) < 0.00001f) v.normal = {0.0f, 1.0f, 0.0f};
  const F3 n = v.normal;
  const F3 t = Sub(v.tangent, Scale(n, Dot(n, v.tangent)));
  F3 b = Sub(v.binormal, Scale(n, Dot(n, v.binormal)));
  b = Sub(b, Scale(t, Dot(t, b)));
  v.tangent = Normalized(t);
  v.binormal = Normalized(b);
  const float lt = Length(v.tangent), lb = Length(v.binormal);
  if (lt <= 0.001f || lb <= 0.001f) {
    // After Normalized a vector is either about unit length or zero, so 0.5 tells which one
    // survived. The missing one is rebuilt at right angles to it and the normal.
    if (lt > 0.5f) {
      v.binormal = Cross(n, v.tangent);
    } else if (lb > 0.5f) {
      v.tangent = Cross(v.binormal, n);
    } else {
      const F3 x = n.x < n.y ? F3{1.0f, 0.0f, 0.0f} : F3{0.0f, 1.0f, 0.0f};
      v.tangent = Cross(n, x);
      v.binormal = Cross(n, v.tangent);
    }
  } else if (Dot(v.tangent, v.binormal) > 0.999f) {
    // Nearly parallel tangent and binormal span no usable frame, so the binormal is rebuilt from
    // the other two.
    v.binormal = Cross(n, v.tangent);
  }
}
