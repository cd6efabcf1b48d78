// Static meshes from model files (OBJ with its MTL) through Assimp, read over
// the engine's file access (never the operating system's files): one format-8
// vertex list and one 16-bit index list for up to 48 sub-meshes, the draw
// batches of neighbouring sub-meshes with one material, positions for ray tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/models/MeshGenerator.h"

namespace Corvane {

struct MeshSubset {
  uint32_t materialIndex = 0;
  uint32_t vertexCount = 0;
  uint32_t vertexStart = 0;
  uint32_t indexCount = 0;
  uint32_t indexStart = 0;
  Vector3 boundsMin;
  Vector3 boundsMax;
};

struct ImportedMesh {
  static constexpr uint32_t MAX_SUBMESHES = 48;
  static constexpr uint32_t MAX_MATERIALS = 8;

  std::vector<MeshVertex> vertices;
  std::vector<Vector3> positions;
  std::vector<uint16_t> indices;
  std::vector<MeshSubset> subMeshes;
  std::vector<MeshSubset> batches;
  Vector3 boundsMin;
  Vector3 boundsMax;
  // The names of the model's materials, by material index.
  std::vector<std::string> materialNames;
};

// Format 9: a format-8 vertex with its sub-mesh index as SKIN index 0, weight 1.
struct MeshMatrixVertex {
  MeshVertex base;
  float indices[4] = {0, 0, 0, 0};
  float weights[4] = {0, 0, 0, 0};
};
static_assert(sizeof(MeshMatrixVertex) == 80, "format 9 vertices are 80 bytes");
std::vector<MeshMatrixVertex> MeshMatrixVertices(const ImportedMesh& mesh);
// Moves each sub-mesh's vertices and positions round its box centre (the boxes stay).
void CentreSubMeshes(ImportedMesh& mesh);

// Imports fileName (a data name; its MTL and other files come through the same
// file access). False, with an ERROR line, when the file cannot be read or
// imported, holds no triangle, or when its first 48 meshes need more than 16-bit indices or use a
// material index of 8 or more. More than 48 meshes: the first 48, with a WARNING.
bool ImportMesh(const char* fileName, float scale, const Vector3& offset, ImportedMesh& out);

// An MTL text as the importer may read it: statements before the first
// "newmtl" (which need a current material) dropped, one statement a line from
// its first column, comments and blank lines left out. Dropped statements and
// lines of no known keyword are logged as warnings naming fileName.
std::string MendMaterialText(const char* fileName, const std::string& text);

// What ray tests write for the parameter when nothing was hit.
constexpr float NO_HIT = 100000.0f;

// The nearest hit of the line from start through end with the triangles of
// indices[first .. first + count) over positions; t is the line parameter
// (1 at end), NO_HIT when nothing is hit. Hits beyond end count (t > 1);
// for a triangle behind start (t < 0) the end point is tested instead, so a
// negative t is a hit whose end point lies over the triangle. Points on an
// edge or a corner do not hit.
bool IntersectSegmentMesh(const Vector3* positions, size_t positionCount, const uint16_t* indices, size_t first,
                          size_t count, const Vector3& start, const Vector3& end, float& t);

}  // namespace Corvane
