/*
 * Loads a model through Assimp and flattens it into shared vertex and index lists, with helpers
 * for ray tests and per-sub-mesh drawing. ImportMesh gives the importer a DataIOSystem, which
 * reads whole files through the engine's file access, passes material text through
 * MendMaterialText and serves the bytes from a MemoryStream. The scene is then checked against the
 * limits, copied mesh by mesh, and neighbours of equal material are merged into batches.
 * MeshMatrixVertices and CentreSubMeshes work on the finished result; centring has to come first
 * if the matrix vertices are to be centred, because they are copies.
 */
#include "engine/models/MeshImport.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <strings.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"

namespace Corvane {

namespace {

// Assimp's MTL reader ends a line at any of these.
bool IsMaterialLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0' || c == '\f'; }

// Matches whole keywords, case included, and anything that starts with "map_". The answer only
// decides whether a line is counted for the warning; unknown lines are still passed on.
bool IsKnownMaterialKeyword(std::string_view keyword) {
  static const char* const kKeywords[] = {
      "newmtl", "Ka", "Kd", "Ks", "Ke", "Tf", "Tr", "d", "Ns", "Ni", "Pr", "Pm", "Ps", "Pc", "Pcr", "illum",
      "bump", "norm", "refl", "disp", "aniso", "anisor", "ao", "subsurface", "sheen", "clearcoat", "metallic",
      "roughness", "sharpness"};
  for (const char* known : kKeywords)
    if (keyword == known) return true;
  return keyword.compare(0, 4, "map_") == 0;
}

}  // namespace

std::string MendMaterialText(const char* fileName, const std::string& text) {
  std::string out;
  // A kept statement with its newline is no longer than its source line with the line end; the
  // extra byte is for a last line that has none.
  out.reserve(text.size() + 1);
  bool haveMaterial = false;
  uint32_t line = 0, dropped = 0, firstDropped = 0, unknown = 0, firstUnknown = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = pos;
    while (end < text.size() && !IsMaterialLineEnd(text[end])) ++end;
    ++line;
    size_t start = pos;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    const std::string_view statement(text.data() + start, end - start);
    // Steps over the line end, or past the end of the text after the last line, which ends the
    // loop.
    pos = end + 1;
    if (statement.empty() || statement[0] == '#') continue;
    // Without a blank the search gives npos, and substr then takes the whole statement as keyword.
    const std::string_view keyword = statement.substr(0, statement.find_first_of(" \t"));
    if (keyword == "newmtl") haveMaterial = true;
    if (!haveMaterial) {
      // Assimp would write it through its null current material.
      if (!dropped++) firstDropped = line;
      continue;
    }
    // The counter is raised only for unknown keywords, and its old value of zero marks the first
    // one, whose line is kept for the warning.
    if (!IsKnownMaterialKeyword(keyword) && !unknown++) firstUnknown = line;
    // One statement a line from its first column: Assimp skips blanks only after a line end.
    out.append(statement);
    out.push_back('\n');
  }
  if (dropped)
    CV_LOG(LOG_WARNING, "Corvane::MeshImport::ReadMaterials->WARNING: %s",
           "%s: %u statements before the first newmtl dropped (first at line %u)", fileName, dropped, firstDropped);
  if (unknown)
    CV_LOG(LOG_WARNING, "Corvane::MeshImport::ReadMaterials->WARNING: %s",
           "%s: %u lines not understood (first at line %u)", fileName, unknown, firstUnknown);
  return out;
}

namespace {

// A file of the data folder, read whole into memory.
class MemoryStream : public Assimp::IOStream {
 public:
  explicit MemoryStream(std::string data) : m_sData(std::move(data)) {}
  // Hands out whole items only: with 10 bytes left, a request for 5 items of 4 bytes returns 2 and
  // leaves 2 bytes unread. The zero check prevents a division by zero.
  size_t Read(void* buffer, size_t size, size_t count) override {
    if (size == 0) return 0;
    const size_t available = (m_sData.size() - m_uPos) / size;
    const size_t n = count < available ? count : available;
    std::memcpy(buffer, m_sData.data() + m_uPos, n * size);
    m_uPos += n * size;
    return n;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  // A target beyond the data fails and leaves the position alone, while the exact end is allowed.
  // That keeps m_uPos within the size, on which the subtraction in Read depends. From the end, the
  // offset counts backwards; one larger than the file wraps to a huge value and fails too.
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    size_t target = 0;
    switch (origin) {
      case aiOrigin_SET: target = offset; break;
      case aiOrigin_CUR: target = m_uPos + offset; break;
      case aiOrigin_END: target = m_sData.size() - offset; break;
      default: return aiReturn_FAILURE;
    }
    if (target > m_sData.size()) return aiReturn_FAILURE;
    m_uPos = target;
    return aiReturn_SUCCESS;
  }
  size_t Tell() const override { return m_uPos; }
  size_t FileSize() const override { return m_sData.size(); }
  void Flush() override {}

 private:
  std::string m_sData;
  size_t m_uPos = 0;
};

// Ignores case, so "A.MTL" counts; a null name does not.
bool EndsWithMtl(const char* file) {
  const size_t n = file ? std::strlen(file) : 0;
  return n >= 4 && strncasecmp(file + n - 4, ".mtl", 4) == 0;
}

// Assimp's files come from the engine's file access only: data names, read-only.
class DataIOSystem : public Assimp::IOSystem {
 public:
  // Finds out by reading the whole file. A missing material file is logged here, since the import
  // may go on without it.
  bool Exists(const char* file) const override {
    std::string data;
    if (Read(file, data)) return true;
    if (EndsWithMtl(file))
      CV_LOG(LOG_WARNING, "Corvane::MeshImport::ReadMaterials->WARNING: %s", "Material file not found: %s", file);
    return false;
  }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    // Refuses modes that write, append or update.
    if (!file || !mode || std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')) return nullptr;
    std::string data;
    if (!Read(file, data)) return nullptr;
    // Mended before the stream is made, so sizes and positions that Assimp sees are those of the
    // mended text.
    if (EndsWithMtl(file)) data = MendMaterialText(file, data);
    return new MemoryStream(std::move(data));
  }
  void Close(Assimp::IOStream* file) override { delete file; }
  bool ComparePaths(const char* a, const char* b) const override {
    return std::strcmp(NormalizePath(a), NormalizePath(b)) == 0;
  }

 private:
  // False for a refused name as well as for a failed read, so callers cannot tell the two apart.
  // Leading "./" parts are removed first, however many there are.
  static bool Read(const char* file, std::string& data) {
    IFileAccess* access = GetFileAccess();
    if (!access || !file || !*file) return false;
    std::string name = NormalizePath(file);
    while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    // Data names only: no absolute paths and no way out of the data folder.
    if (name.empty() || name[0] == '/' || name.find("../") != std::string::npos || name == ".." ||
        name.find(':') != std::string::npos)
      return false;
    return access->ReadWholeFile(name.c_str(), data);
  }
};

// One import at a time (the importer's readers share state).
std::mutex& ImportLock() {
  static std::mutex s_lock;
  return s_lock;
}

constexpr unsigned IMPORT_FLAGS = 0x180b0dd;

// Solves for the weights u of c and v of b. With a = (0,0,0), b = (1,0,0), c = (0,1,0), the point
// (0.25, 0.25, 0) gives 0.25 for both and is inside. A height above the plane drops out of the dot
// products, so (0.25, 0.25, 5) is inside too. The strict comparisons leave out edges and corners.
bool PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 v0(c.x - a.x, c.y - a.y, c.z - a.z), v1(b.x - a.x, b.y - a.y, b.z - a.z),
      v2(p.x - a.x, p.y - a.y, p.z - a.z);
  const float d00 = Vector3Dot(v0, v0), d01 = Vector3Dot(v0, v1), d02 = Vector3Dot(v0, v2),
              d11 = Vector3Dot(v1, v1), d12 = Vector3Dot(v1, v2);
  const float denom = d00 * d11 - d01 * d01;
  if (denom == 0.0f) return false;
  const float u = (d11 * d02 - d01 * d12) / denom, v = (d00 * d12 - d01 * d02) / denom;
  return u > 0.0f && v > 0.0f && u + v < 1.0f;
}

}  // namespace

bool IntersectSegmentMesh(const Vector3* positions, size_t positionCount, const uint16_t* indices, size_t first,
                          size_t count, const Vector3& start, const Vector3& end, float& t) {
  // Starting from NO_HIT also discards hits at a parameter of 100000 or more.
  float best = NO_HIT;
  const Vector3 dir(end.x - start.x, end.y - start.y, end.z - start.z);
  // One or two indices left over at the end are ignored. The range itself is not checked, so first
  // + count must lie within the index list.
  for (size_t i = first; i + 3 <= first + count; i += 3) {
    const uint16_t ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
    if (ia >= positionCount || ib >= positionCount || ic >= positionCount) continue;
    const Vector3 &a = positions[ia], &b = positions[ib], &c = positions[ic];
    Vector3 n = Vector3Cross(Vector3(b.x - a.x, b.y - a.y, b.z - a.z), Vector3(c.x - a.x, c.y - a.y, c.z - a.z));
    const float length = std::sqrt(Vector3Dot(n, n));
    if (length == 0.0f) continue;  // a degenerate triangle never hits
    n = Vector3(n.x / length, n.y / length, n.z / length);
    const float denom = Vector3Dot(n, dir);
    if (denom == 0.0f) continue;  // parallel to the plane
    // Where the line meets the plane: from z = 2 towards z = 1, a triangle at z = 0 gives -(2 - 0)
    // / -1 = 2. Both sides of a triangle can be hit, as the sign of denom is not tested.
    const float hit = -(Vector3Dot(n, start) - Vector3Dot(n, a)) / denom;
    // The smallest signed value wins, so a negative hit replaces a positive one.
    if (!std::isfinite(hit) || hit >= best) continue;
    // The line counts beyond the end point; behind the start, the end point is tested.
    const Vector3 x = hit >= 0.0f ? Vector3(start.x + dir.x * hit, start.y + dir.y * hit, start.z + dir.z * hit) : end;
    if (PointInTriangle(x, a, b, c)) best = hit;
  }
  t = best;
  return best < NO_HIT;
}

bool ImportMesh(const char* fileName, float scale, const Vector3& offset, ImportedMesh& out) {
  // Cleared first, and again on the late failure below, so out is empty whenever the result is
  // false.
  out = ImportedMesh();
  if (!fileName || !*fileName) {
    CV_LOG(LOG_ERROR, "Corvane::MeshResource::onLoad(310)->ERROR: %s", "No file name");
    return false;
  }
  Assimp::Importer importer;
  importer.SetIOHandler(new DataIOSystem());  // the importer owns it
  // Belongs to the importer, which therefore has to live until the last read from the scene.
  const aiScene* scene = nullptr;
  {
    // Held for the read alone; the scene is then private to this call and is copied without the
    // lock.
    std::lock_guard<std::mutex> lock(ImportLock());
    scene = importer.ReadFile(fileName, IMPORT_FLAGS);
  }
  if (!scene) {
    CV_LOG(LOG_ERROR, "Corvane::MeshResource::onLoad(330)->ERROR: %s", "Cannot load file: %s (%s)", fileName,
           importer.GetErrorString());
    return false;
  }
  uint32_t n = scene->mNumMeshes;
  // Cut before the checks below, so meshes beyond the limit cannot make the import fail by their
  // vertices or materials.
  if (n > ImportedMesh::MAX_SUBMESHES) {
    CV_LOG(LOG_WARNING, "Corvane::MeshResource::onLoad(340)->WARNING: %s", "%s has %u meshes; the first %u are loaded",
           fileName, n, ImportedMesh::MAX_SUBMESHES);
    n = ImportedMesh::MAX_SUBMESHES;
  }
  if (n == 0) {
    CV_LOG(LOG_ERROR, "Corvane::MeshResource::onLoad(330)->ERROR: %s", "Cannot load file: %s (%s)", fileName,
           "no meshes");
    return false;
  }
  uint64_t vertexTotal = 0, faceTotal = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    vertexTotal += mesh->mNumVertices;
    faceTotal += mesh->mNumFaces;
    if (mesh->mMaterialIndex >= ImportedMesh::MAX_MATERIALS) {
      CV_LOG(LOG_ERROR, "Corvane::MeshResource::onLoad(350)->ERROR: %s", "%s: mesh %u uses material %u (at most %u)",
             fileName, i, mesh->mMaterialIndex, ImportedMesh::MAX_MATERIALS);
      return false;
    }
  }
  // Indices are absolute in the shared list, so the sum counts, not the single mesh. 65536
  // vertices still fit, with 65535 as the highest index.
  if (vertexTotal > 65536) {
    CV_LOG(LOG_ERROR, "Corvane::MeshResource::onLoad(355)->ERROR: %s",
           "%s: %llu vertices do not fit 16-bit indices", fileName, static_cast<unsigned long long>(vertexTotal));
    return false;
  }
  for (uint32_t m = 0; m < scene->mNumMaterials; ++m) {
    aiString name;
    scene->mMaterials[m]->Get(AI_MATKEY_NAME, name);
    out.materialNames.emplace_back(name.C_Str());
  }

  const uint32_t V = static_cast<uint32_t>(vertexTotal);
  out.vertices.resize(V);
  out.positions.resize(V);
  out.indices.reserve(faceTotal * 3);
  out.subMeshes.resize(n);
  uint32_t vb = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    MeshSubset& sub = out.subMeshes[i];
    sub.materialIndex = mesh->mMaterialIndex;
    sub.vertexCount = mesh->mNumVertices;
    sub.vertexStart = vb;
    sub.indexStart = static_cast<uint32_t>(out.indices.size());
    for (uint32_t v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      MeshVertex& o = out.vertices[vb + v];
      // The offset is added before scaling and so is in model units: 1 with offset 2 and scale 0.5
      // becomes 1.5.
      o.position = Vector3((p.x + offset.x) * scale, (p.y + offset.y) * scale, (p.z + offset.z) * scale);
      out.positions[vb + v] = o.position;
      if (mesh->mNormals) o.normal = Vector3(mesh->mNormals[v].x, mesh->mNormals[v].y, mesh->mNormals[v].z);
      if (mesh->mTextureCoords[0]) o.uv = Vector2(mesh->mTextureCoords[0][v].x, mesh->mTextureCoords[0][v].y);
      if (mesh->mTangents && mesh->mBitangents) {
        const Vector3 t(mesh->mTangents[v].x, mesh->mTangents[v].y, mesh->mTangents[v].z);
        const Vector3 b(mesh->mBitangents[v].x, mesh->mBitangents[v].y, mesh->mBitangents[v].z);
        // Needs o.normal, which is set above. The sign follows the same rule as in BuildMesh.
        o.tangent = Vector4(t.x, t.y, t.z, Vector3Dot(Vector3Cross(t, o.normal), b) > 0.0f ? 1.0f : -1.0f);
      }
    }
    for (uint32_t f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      // Faces that are not triangles, or that point past the vertex list, are left out; indexCount
      // grows with the accepted ones, so it matches what was stored.
      if (face.mNumIndices != 3) continue;
      if (face.mIndices[0] + vb >= V || face.mIndices[1] + vb >= V || face.mIndices[2] + vb >= V) continue;
      // Mesh indices start at zero, so vb moves them to the shared list: with 24 vertices before
      // this mesh, 3 becomes 27.
      for (int k = 0; k < 3; ++k) out.indices.push_back(static_cast<uint16_t>(face.mIndices[k] + vb));
      sub.indexCount += 3;
    }
    // An empty last mesh would have vb equal to V, and positions[vb] would be out of range.
    if (sub.vertexCount > 0) GetBounds(sub.vertexCount, &out.positions[vb], sub.boundsMin, sub.boundsMax);
    vb += sub.vertexCount;
  }
  // Points or lines only (a file cut short keeps its first vertices): nothing to draw or hit.
  if (out.indices.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::MeshResource::onLoad(330)->ERROR: %s", "Cannot load file: %s (%s)", fileName,
           "no triangles");
    out = ImportedMesh();
    return false;
  }
  if (V > 0) GetBounds(V, out.positions.data(), out.boundsMin, out.boundsMax);
  for (const MeshSubset& sub : out.subMeshes) {
    // Sub-meshes lie one after another in both lists, so a neighbour of the same material only
    // extends the counts. Materials 0, 0, 1, 0 give three batches. The bounds of a batch remain
    // those of its first sub-mesh.
    if (!out.batches.empty() && out.batches.back().materialIndex == sub.materialIndex) {
      out.batches.back().vertexCount += sub.vertexCount;
      out.batches.back().indexCount += sub.indexCount;
    } else {
      out.batches.push_back(sub);
    }
  }
  return true;
}

std::vector<MeshMatrixVertex> MeshMatrixVertices(const ImportedMesh& mesh) {
  std::vector<MeshMatrixVertex> out(mesh.vertices.size());
  for (uint32_t i = 0; i < mesh.subMeshes.size(); ++i) {
    const MeshSubset& sub = mesh.subMeshes[i];
    for (uint32_t v = sub.vertexStart; v < sub.vertexStart + sub.vertexCount && v < out.size(); ++v) {
      out[v].base = mesh.vertices[v];
      // Stored as a float, like the rest of the vertex. Vertices outside every sub-mesh would keep
      // weight 0.
      out[v].indices[0] = float(i);
      out[v].weights[0] = 1.0f;
    }
  }
  return out;
}

void CentreSubMeshes(ImportedMesh& mesh) {
  // The boxes still hold the original place, so the centre can be computed from them later to put
  // a sub-mesh back. For the same reason a second call would subtract the centre again.
  for (const MeshSubset& sub : mesh.subMeshes) {
    const Vector3 c((sub.boundsMin.x + sub.boundsMax.x) / 2, (sub.boundsMin.y + sub.boundsMax.y) / 2,
                    (sub.boundsMin.z + sub.boundsMax.z) / 2);
    for (uint32_t v = sub.vertexStart; v < sub.vertexStart + sub.vertexCount && v < mesh.vertices.size(); ++v) {
      Vector3& p = mesh.vertices[v].position;
      p = Vector3(p.x - c.x, p.y - c.y, p.z - c.z);
      // Keeps the ray test positions equal to the drawn ones; both lists must have the same
      // length.
      mesh.positions[v] = p;
    }
  }
}

}  // namespace Corvane
