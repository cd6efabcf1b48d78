// Reads arbitrary bytes as an OBJ model (and, after "#MTL#", the MTL beside
// it) through the mesh import over the engine's file access, and checks what
// it answers and the MTL text the importer is given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/models/MeshImport.h"

namespace {

class InputFiles : public Corvane::IFileAccess {
 public:
  bool ReadWholeFile(const char* name, std::string& out) override {
    const std::string n = name ? name : "";
    if (n == "m.obj") out = m_sObj;
    else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".mtl") == 0) out = m_sMtl;
    else return false;
    return true;
  }
  bool WriteWholeFile(const char*, const std::string&) override { return false; }
  std::string m_sObj, m_sMtl;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bQuiet = (Corvane::SetLogThreshold(1000), true);
  (void)s_bQuiet;
  InputFiles files;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n#MTL#\n");
  files.m_sObj = input.substr(0, split);
  if (split != std::string::npos) files.m_sMtl = input.substr(split + 7);
  if (split != std::string::npos) {
    // What the importer reads of the MTL: a material first, one statement a line from its first column.
    const std::string mended = Corvane::MendMaterialText("m.mtl", files.m_sMtl);
    if (!mended.empty() && mended.compare(0, 6, "newmtl") != 0) std::abort();
    for (size_t at = 0; at < mended.size();) {
      const char c = mended[at];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') std::abort();
      const size_t end = mended.find('\n', at);
      if (end == std::string::npos) std::abort();  // every statement ends its line
      at = end + 1;
    }
  }
  Corvane::SetFileAccess(&files);
  Corvane::ImportedMesh mesh;
  if (Corvane::ImportMesh("m.obj", 1.0f, Corvane::Vector3(), mesh)) {
    // What a load answers stays inside its own lists.
    if (mesh.subMeshes.size() > Corvane::ImportedMesh::MAX_SUBMESHES) std::abort();
    for (uint16_t index : mesh.indices)
      if (index >= mesh.vertices.size()) std::abort();
    for (const Corvane::MeshSubset& sub : mesh.subMeshes)
      if (sub.materialIndex >= Corvane::ImportedMesh::MAX_MATERIALS ||
          size_t(sub.indexStart) + sub.indexCount > mesh.indices.size())
        std::abort();
    float t = 0.0f;
    Corvane::IntersectSegmentMesh(mesh.positions.data(), mesh.positions.size(), mesh.indices.data(), 0,
                                  mesh.indices.size(), Corvane::Vector3(-10, 0.3f, -10), Corvane::Vector3(10, 0.2f, 10),
                                  t);
  }
  Corvane::SetFileAccess(nullptr);
  return 0;
}
