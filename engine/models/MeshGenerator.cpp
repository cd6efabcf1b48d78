/*
 * Fills plain arrays with the corners, texture coordinates and 32-bit indices of simple shapes and
 * turns them into meshes along one path: a Create function hands its arrays to Finish, and
 * BuildMesh has MeshMender work out normals and tangents, narrows the indices to 16 bits and makes
 * the device buffers. Sphere and hemisphere start from the same subdivided octahedron, the cone is
 * a cylinder with one radius of zero, and the capsule is three meshes joined by Combine. A
 * returned mesh belongs to the caller; null means that building failed.
 */
#include "engine/models/MeshGenerator.h"

#include <cmath>
#include <memory>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/models/MeshMender.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Corvane {

namespace {

// The instance that ran Init last. Null before that and once that instance is destroyed, so users
// of Get must expect null.
MeshGenerator* s_pMeshGenerator = nullptr;
constexpr float PI = 3.14159265358979f;

struct Tri {
  Vector3 c[3];
};

// The middle of an edge pushed out to the unit sphere; the plain middle of (1,0,0) and (0,1,0)
// lies only 0.707 from the centre. Opposite points meet at the origin, which has no direction and
// is returned unchanged.
Vector3 Mid(const Vector3& a, const Vector3& b) {
  Vector3 m((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
  const float length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
  if (length > 0.0f) m = Vector3(m.x / length, m.y / length, m.z / length);
  return m;
}

// The subdivided octahedron in the calling thread's scratch storage.
std::vector<Tri>& Subdivide(uint32_t levels) {
  // One vector per thread, so the returned reference keeps its contents only until the same thread
  // calls Subdivide again.
  thread_local std::vector<Tri> scratch;
  // 8 faces times 4 to the power of 5 is 8192, the most that the clamped level count can yield, so
  // the push_backs below do not reallocate.
  scratch.reserve(8192);
  if (levels == 0) levels = 1;
  if (levels > 5) levels = 5;
  const float s = 0.70710677f;
  const Vector3 top(0, 0, 1), bottom(0, 0, -1), a(s, -s, 0), b(s, s, 0), c(-s, s, 0), d(-s, -s, 0);
  scratch = {{{top, a, b}}, {{top, b, c}}, {{top, c, d}}, {{top, d, a}},
             {{bottom, b, a}}, {{bottom, c, b}}, {{bottom, d, c}}, {{bottom, a, d}}};
  for (uint32_t pass = 0; pass < levels; ++pass) {
    // Taken before the loop appends, so that new triangles wait for the next pass. Two levels give
    // 8 * 4 * 4 = 128 triangles.
    const size_t count = scratch.size();
    for (size_t k = 0; k < count; ++k) {
      // A copy, because slot k is overwritten before the corner triangles are made from the old
      // corners.
      const Tri t = scratch[k];
      const Vector3 e01 = Mid(t.c[0], t.c[1]), e12 = Mid(t.c[1], t.c[2]), e20 = Mid(t.c[2], t.c[0]);
      scratch[k] = {{e01, e12, e20}};
      scratch.push_back({{t.c[0], e01, e20}});
      scratch.push_back({{e01, t.c[1], e12}});
      scratch.push_back({{e12, t.c[2], e20}});
    }
  }
  return scratch;
}

// The angle round the y axis as u: +z gives 0.5, +x gives 1 - (0.25 + 0.5) = 0.25. At -z, u jumps
// between 0 and 1.
float WrapU(const Vector3& p) { return 1.0f - (std::atan2(p.x, p.z) / (2.0f * PI) + 0.5f); }

// Owns the mesh until BuildMesh succeeds; on failure the unique_ptr destroys it and the caller
// gets null.
MeshGenerator::GeneratedMesh* Finish(std::unique_ptr<MeshGenerator::GeneratedMesh> mesh, uint32_t vertexCount,
                                     const Vector3* positions, const std::vector<uint32_t>& indices,
                                     const Vector2* uvs, int wrapFix) {
  if (!MeshGenerator::BuildMesh(vertexCount, mesh.get(), (mesh->flags & MeshGenerator::FULL) != 0, positions,
                                static_cast<uint32_t>(indices.size()), indices.data(), uvs, wrapFix))
    return nullptr;
  return mesh.release();
}

std::unique_ptr<MeshGenerator::GeneratedMesh> NewMesh(uint32_t flags) {
  auto mesh = std::make_unique<MeshGenerator::GeneratedMesh>();
  mesh->flags = flags;
  return mesh;
}

}  // namespace

MeshGenerator::GeneratedMesh::~GeneratedMesh() { ReleaseBuffers(); }

// Nulls the pointers after deleting, so that it can run again: BuildMesh calls it before a refill,
// the destructor at the end.
void MeshGenerator::GeneratedMesh::ReleaseBuffers() {
  if (vertexBuffer) vertexBuffer->Delete();
  if (indexBuffer) indexBuffer->Delete();
  vertexBuffer = indexBuffer = nullptr;
}

MeshGenerator::~MeshGenerator() {
  // Keeps the end of an older instance from unregistering one that ran Init later.
  if (s_pMeshGenerator == this) s_pMeshGenerator = nullptr;
}

void MeshGenerator::Init() {
  s_pMeshGenerator = this;
  PluginNode::Init();
}

MeshGenerator* MeshGenerator::Get() { return s_pMeshGenerator; }

bool MeshGenerator::BuildMesh(uint32_t vertexCount, GeneratedMesh* out, bool full, const Vector3* positions,
                              uint32_t indexCount, const uint32_t* indices, const Vector2* uvs, int wrapFix) {
  if (!out) return false;
  // The old contents go first, so a mesh can be rebuilt in place and a failed build leaves it
  // empty.
  out->ReleaseBuffers();
  out->vertices.clear();
  out->indices.clear();
  std::vector<MeshMender::Vertex> mended(vertexCount);
  for (uint32_t i = 0; i < vertexCount; ++i) {
    mended[i].pos = {positions[i].x, positions[i].y, positions[i].z};
    mended[i].s = uvs ? uvs[i].x : positions[i].x;
    mended[i].t = uvs ? uvs[i].y : positions[i].z;
  }
  std::vector<uint32_t> mendedIndices(indices, indices + indexCount);
  std::vector<uint32_t> newToOld;
  MeshMender mender;
  mender.Mend(mended, mendedIndices, newToOld, wrapFix);
  // Tested after mending, since splits can add vertices. Exactly 65536 passes, as the highest
  // index is then 65535.
  if (mended.size() > 65536) {
    CV_LOG(LOG_ERROR, "Corvane::MeshGenerator::BuildMesh(1)->ERROR: %s", "Too many vertices for 16-bit indices (%zu)",
           mended.size());
    return false;
  }

  auto normalized = [](const MeshMender::Float3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vector3(v.x / length, v.y / length, v.z / length) : Vector3(v.x, v.y, v.z);
  };
  out->vertices.resize(mended.size());
  for (size_t i = 0; i < mended.size(); ++i) {
    const MeshMender::Vertex& v = mended[i];
    MeshVertex& o = out->vertices[i];
    o.position = Vector3(v.pos.x, v.pos.y, v.pos.z);
    o.normal = normalized(v.normal);
    o.uv = Vector2(v.s, v.t);
    const Vector3 t = normalized(v.tangent);
    // Handedness as for imported meshes and as the shaders rebuild the
    // binormal: B = cross(T, N) * w.
    const Vector3 n(v.normal.x, v.normal.y, v.normal.z), b(v.binormal.x, v.binormal.y, v.binormal.z),
        tt(v.tangent.x, v.tangent.y, v.tangent.z);
    // The raw vectors will do, because their lengths do not change the sign. Exactly zero, as with
    // a zero tangent, gives -1.
    const float side = Vector3Dot(Vector3Cross(tt, n), b);
    o.tangent = Vector4(t.x, t.y, t.z, side > 0.0f ? 1.0f : -1.0f);
  }
  out->indices.assign(mendedIndices.begin(), mendedIndices.end());
  (void)full;

  // Without a renderer the build still succeeds, with CPU arrays and null buffers.
  if (Renderer* renderer = Renderer::Get()) {
    out->vertexBuffer = renderer->CreateVertexBuffer(static_cast<uint32_t>(out->vertices.size()), 8,
                                                     RenderBuffer::CF_KEEP_COPY, out->vertices.data());
    out->indexBuffer = renderer->CreateIndexBuffer(static_cast<uint32_t>(out->indices.size()),
                                                   RenderBuffer::CF_KEEP_COPY, out->indices.data());
  }
  return true;
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreateBox(float sx, float sy, float sz, uint32_t flags) {
  const float hx = sx / 2, hy = sy / 2, hz = sz / 2;
  // 24 corners instead of 8, so that faces meeting at an edge can differ in normal and texture
  // coordinates. Both faces of an axis list their corners in the same order.
  const Vector3 positions[24] = {
      {-hx, +hy, -hz}, {-hx, +hy, +hz}, {-hx, -hy, -hz}, {-hx, -hy, +hz},  // -X
      {+hx, +hy, -hz}, {+hx, +hy, +hz}, {+hx, -hy, -hz}, {+hx, -hy, +hz},  // +X
      {-hx, -hy, -hz}, {-hx, -hy, +hz}, {+hx, -hy, -hz}, {+hx, -hy, +hz},  // -Y
      {-hx, +hy, -hz}, {-hx, +hy, +hz}, {+hx, +hy, -hz}, {+hx, +hy, +hz},  // +Y
      {-hx, +hy, +hz}, {+hx, +hy, +hz}, {-hx, -hy, +hz}, {+hx, -hy, +hz},  // +Z
      {-hx, +hy, -hz}, {+hx, +hy, -hz}, {-hx, -hy, -hz}, {+hx, -hy, -hz},  // -Z
  };
  Vector2 uvs[24];
  std::vector<uint32_t> indices;
  const bool inverted = (flags & INVERT) != 0;
  for (uint32_t f = 0; f < 6; ++f) {
    const uint32_t column = f % 3, row = f / 3, l = 4 * f;
    // The texture is a grid of 3 columns and 2 rows with one cell per face. Face 4 has column 1
    // and row 1, so its corner k = 3 gets u = 2/3, v = 1.
    for (uint32_t k = 0; k < 4; ++k) uvs[l + k] = Vector2(float(column + k % 2) / 3.0f, float(row + k / 2) / 2.0f);
    // Opposite faces share a corner order and so need opposite windings. Without INVERT, the cross
    // product of the edges from a triangle's first corner to its second and third points outward
    // for positive sizes; the other shapes keep this rule, with up as outward for the plane.
    if ((f % 2 == 0) != inverted)
      indices.insert(indices.end(), {l, l + 2, l + 1, l + 2, l + 3, l + 1});
    else
      indices.insert(indices.end(), {l, l + 1, l + 2, l + 2, l + 1, l + 3});
  }
  return Finish(NewMesh(flags), 24, positions, indices, uvs, 0);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreateSphere(float radius, uint32_t levels, uint32_t flags) {
  const std::vector<Tri>& tris = Subdivide(levels);
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  std::vector<uint32_t> indices;
  positions.reserve(tris.size() * 3);
  uvs.reserve(tris.size() * 3);
  const bool inverted = (flags & INVERT) != 0;
  for (uint32_t k = 0; k < tris.size(); ++k) {
    for (const Vector3& p : tris[k].c) {
      // v runs from 0 at +y to 1 at -y. The clamp is needed because rounding can leave p.y just
      // beyond 1, where acos gives NaN.
      uvs.emplace_back(WrapU(p), std::acos(std::fmax(-1.0f, std::fmin(1.0f, p.y))) / PI);
      positions.emplace_back(p.x * radius, p.y * radius, p.z * radius);
    }
    if (inverted)
      indices.insert(indices.end(), {3 * k, 3 * k + 2, 3 * k + 1});
    else
      indices.insert(indices.end(), {3 * k, 3 * k + 1, 3 * k + 2});
  }
  return Finish(NewMesh(flags), static_cast<uint32_t>(positions.size()), positions.data(), indices, uvs.data(), 1);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreateHemiSphere(uint32_t levels, const Matrix* matrix, float radius,
                                                              uint32_t flags) {
  const std::vector<Tri>& tris = Subdivide(levels);
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  std::vector<uint32_t> indices;
  const bool inverted = (flags & INVERT) != 0;
  uint32_t k = 0;
  for (const Tri& t : tris) {
    // Midpoints on the equator keep z at exactly 0, so no triangle straddles it and half of them
    // stay: 64 at level 2.
    if (t.c[0].z < 0 || t.c[1].z < 0 || t.c[2].z < 0) continue;
    for (const Vector3& c : t.c) {
      // Exchanging y and z mirrors the triangle, hence the index order below is the reverse of
      // CreateSphere's.
      const Vector3 p(c.x, c.z, c.y);  // the pole up
      uvs.emplace_back(WrapU(p), std::acos(std::fmax(-1.0f, std::fmin(1.0f, p.y))) * 2.0f / PI);
      Vector3 q(p.x * radius, p.y * radius, p.z * radius);
      if (matrix) {
        const auto& m = matrix->m;
        // Points are row vectors with the translation in m[3]. Texture coordinates were taken
        // before this, so the matrix does not affect them.
        const float w = q.x * m[0][3] + q.y * m[1][3] + q.z * m[2][3] + m[3][3];
        const float iw = w != 0.0f ? 1.0f / w : 1.0f;
        q = Vector3((q.x * m[0][0] + q.y * m[1][0] + q.z * m[2][0] + m[3][0]) * iw,
                    (q.x * m[0][1] + q.y * m[1][1] + q.z * m[2][1] + m[3][1]) * iw,
                    (q.x * m[0][2] + q.y * m[1][2] + q.z * m[2][2] + m[3][2]) * iw);
      }
      positions.push_back(q);
    }
    if (inverted)
      indices.insert(indices.end(), {3 * k, 3 * k + 1, 3 * k + 2});
    else
      indices.insert(indices.end(), {3 * k, 3 * k + 2, 3 * k + 1});
    ++k;
  }
  return Finish(NewMesh(flags), static_cast<uint32_t>(positions.size()), positions.data(), indices, uvs.data(), 1);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreateCylinder(float a, float b, float h, uint32_t n, uint32_t flags) {
  if (n < 3) n = 3;
  if (n > 64) n = 64;
  const float step = 6.283181f / float(n);
  std::vector<Vector3> positions(4 * n + 2);
  std::vector<Vector2> uvs(4 * n + 2);
  for (uint32_t i = 0; i < 4 * n; ++i) {
    // Four rings of n vertices: 0 top cap, 1 bottom cap, 2 top of the side, 3 bottom of the side.
    // Caps and side share no vertices, so the rim can have two normals and two mappings.
    const uint32_t ring = i / n;
    const float radius = ring % 2 ? a : b;
    const float y = ring % 2 ? 0.0f : h;
    positions[i] = Vector3(std::cos(step * float(i)) * radius, y, std::sin(step * float(i)) * radius);
    const Vector3& p = positions[i];
    if (i < 2 * n) {
      const float q = radius != 0.0f ? 1.0f / radius : 0.0f;
      uvs[i] = Vector2((q * p.x + 1) * 0.5f, (q * p.z + 1) * 0.5f);
    } else {
      // The side uses v from 0.125 at the bottom to 0.875 at the top.
      uvs[i] = Vector2(WrapU(p), (h != 0.0f ? y / h : 0.0f) * 0.75f + 0.125f);
    }
  }
  positions[4 * n] = Vector3(0, h, 0);
  positions[4 * n + 1] = Vector3(0, 0, 0);
  uvs[4 * n] = uvs[4 * n + 1] = Vector2(0.5f, 0.5f);
  const bool inverted = (flags & INVERT) != 0;
  std::vector<uint32_t> indices;
  indices.reserve(12 * n);
  for (uint32_t j = 0; j < 2 * n; ++j) {
    const uint32_t top = j < n;
    const uint32_t c = top ? 4 * n : 4 * n + 1;
    // Wraps within the ring: with n = 8, vertex 15 is followed by 8, not by 16, which belongs to
    // the side.
    const uint32_t next = j % n == n - 1 ? j - (n - 1) : j + 1;
    uint32_t x = top ? next : j, y = top ? j : next;
    if (inverted) std::swap(x, y);
    indices.insert(indices.end(), {c, x, y});
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t t = 2 * n + k, t2 = 2 * n + (k + 1) % n, u = 3 * n + k, u2 = 3 * n + (k + 1) % n;
    if (inverted)
      indices.insert(indices.end(), {t, u, t2, u, u2, t2});
    else
      indices.insert(indices.end(), {t, t2, u, u, t2, u2});
  }
  return Finish(NewMesh(flags), 4 * n + 2, positions.data(), indices, uvs.data(), 0);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreateCone(uint32_t flags, uint32_t segments, float radius,
                                                        float height) {
  // With a top radius of zero the top ring collapses into the tip, and the top cap's triangles
  // have no area.
  return CreateCylinder(radius, 0.0f, height, segments, flags);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreatePyramid(float w, float p, float d, uint32_t flags) {
  // The base lies at y = 0 and the tip at p / 2, so p = 2 puts the tip at height 1.
  const Vector3 positions[5] = {{-w / 2, 0, d / 2}, {w / 2, 0, d / 2}, {-w / 2, 0, -d / 2}, {w / 2, 0, -d / 2},
                                {0, p / 2, 0}};
  Vector2 uvs[5];
  for (int i = 0; i < 5; ++i) {
    const Vector3& q = positions[i];
    uvs[i] = Vector2(std::atan2(w != 0 ? q.x / w : 0.0f, d != 0 ? q.z / d : 0.0f), p != 0 ? q.y / p : 0.0f);
  }
  std::vector<uint32_t> indices;
  if (flags & INVERT)
    indices = {0, 1, 2, 1, 3, 2, 0, 4, 1, 1, 4, 3, 3, 4, 2, 2, 4, 0};
  else
    indices = {0, 2, 1, 1, 2, 3, 0, 1, 4, 1, 3, 4, 3, 2, 4, 2, 0, 4};
  return Finish(NewMesh(flags), 5, positions, indices, uvs, 0);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreatePlane(float sx, float sz, uint32_t flags) {
  const Vector3 positions[4] = {{-sx / 2, 0, -sz / 2}, {sx / 2, 0, -sz / 2}, {-sx / 2, 0, sz / 2}, {sx / 2, 0, sz / 2}};
  const Vector2 uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  std::vector<uint32_t> indices;
  if (flags & INVERT)
    indices = {0, 1, 2, 3, 2, 1};
  else
    indices = {0, 2, 1, 2, 3, 1};
  return Finish(NewMesh(flags), 4, positions, indices, uvs, 0);
}

MeshGenerator::GeneratedMesh* MeshGenerator::CreateCapsule(uint32_t flags, float radius, float height,
                                                           uint32_t segments) {
  // The height is that of the straight part, from y = 0 up; the caps add a radius at both ends.
  // Height 2 and radius 0.5 reach from -0.5 to 2.5. The three parts and the partial result are
  // temporary, and a null among them makes Combine return null.
  std::unique_ptr<GeneratedMesh> cylinder(CreateCylinder(radius, radius, height, segments, flags));
  Matrix down;  // 180 degrees about x
  down.m[1][1] = -1.0f;
  down.m[2][2] = -1.0f;
  std::unique_ptr<GeneratedMesh> lower(CreateHemiSphere(2, &down, radius, flags));
  Matrix up;
  up.m[3][1] = height;
  std::unique_ptr<GeneratedMesh> upper(CreateHemiSphere(2, &up, radius, flags));
  std::unique_ptr<GeneratedMesh> partial(Combine(cylinder.get(), lower.get()));
  return Combine(partial.get(), upper.get());
}

// Reads both meshes without changing or owning them. Positions are joined and sent through
// BuildMesh again, so normals and tangents are worked out anew.
MeshGenerator::GeneratedMesh* MeshGenerator::Combine(const GeneratedMesh* a, const GeneratedMesh* b) {
  if (!a || !b) return nullptr;
  // A flag survives only if both parts have it. INVERT reverses nothing here, as the copied
  // indices already carry their winding.
  auto mesh = NewMesh(a->flags & b->flags);
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  std::vector<uint32_t> indices;
  for (const GeneratedMesh* part : {a, b}) {
    // Moves the part's indices behind the vertices already present: after a box of 24 vertices,
    // index 3 becomes 27.
    const uint32_t base = static_cast<uint32_t>(positions.size());
    for (const MeshVertex& v : part->vertices) {
      positions.push_back(v.position);
      uvs.push_back(v.uv);
    }
    for (uint16_t index : part->indices) indices.push_back(base + index);
  }
  // Read before the call, because the same call moves mesh away. Without FULL on both parts the
  // copied coordinates are dropped and (x, z) is used.
  const bool full = (mesh->flags & FULL) != 0;
  return Finish(std::move(mesh), static_cast<uint32_t>(positions.size()), positions.data(), indices,
                full ? uvs.data() : nullptr, 0);
}

}  // namespace Corvane
