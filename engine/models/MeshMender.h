// Tangent-space builder: smoothed normals, tangents and binormals for an
// indexed triangle list with positions and texture coordinates. Triangles
// meeting at a position and connected through shared edges are smoothed
// together; separate groups at one position get their own vertex copies;
// optionally, texture seams where a coordinate wraps from 1 to 0 are fixed.
// Self-contained: standard containers only, no state kept between calls.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

class MeshMender {
 public:
  struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
  };
  // The caller's vertex: position and s, t filled; the three vectors zero.
  struct Vertex {
    Float3 pos;
    Float3 normal;
    float s = 0.0f, t = 0.0f;
    Float3 tangent;
    Float3 binormal;
  };

  MeshMender();
  ~MeshMender();

  // Rewrites vertices (split and seam copies appended) and indices (three per
  // triangle). newToOld gets one entry per output vertex: the input vertex it
  // descends from. Answers true.
  bool Mend(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& newToOld,
            int wrapFix);

 private:
  struct Triangle {
    uint32_t index[3] = {0, 0, 0};
    Float3 normal, tangent, binormal;
    bool handled = false;
    int32_t group = -1;
    uint32_t number = 0;
  };
  enum Kind { NORMAL, TANGENT, BINORMAL };
  using Key = std::array<float, 3>;

  void FixTextureWrap(std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, std::vector<uint32_t>& newToOld);
  void BuildTriangles(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices);
  void SmoothAtPosition(std::vector<Vertex>& vertices, const Key& position, const std::vector<uint32_t>& triangles,
                        Kind kind, std::vector<uint32_t>& newToOld);
  void GroupTriangles(uint32_t start, const std::vector<uint32_t>& triangles, Kind kind,
                      std::vector<std::vector<uint32_t>>& groups);
  bool SharesEdge(const Triangle& a, const Triangle& b, const std::vector<Vertex>& vertices) const;
  bool CanSmooth(const Triangle& a, const Triangle& b, Kind kind) const;
  static void Orthonormalize(Vertex& v);

  float m_fThreshold[3] = {-1.0f, -1.0f, -1.0f};
  std::vector<Triangle> m_aTriangles;
  std::map<Key, std::vector<uint32_t>> m_Positions;
  const std::vector<Vertex>* m_pVertices = nullptr;
};
