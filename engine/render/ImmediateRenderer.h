// Small, changing geometry drawn vertex by vertex (begin, vertex, end): the
// vertices of a batch collect in a staging array and go with one copy into a
// dynamic vertex buffer of 65535 vertices used as a ring, which restarts at 0
// with a discarding map when a batch would pass its end. A child of the
// renderer; reached through Get(). The ring is made with the first batch.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class RenderBuffer;

class ImmediateRenderer : public PluginNode {
  CV_CLASS(ImmediateRenderer, PluginNode)
  CV_TYPE_NAME("ImmediateRenderer")
  CV_SINGLETON()

 public:
  static constexpr uint32_t RING_VERTICES = 65535;
  // Vertex format 4: position, packed colour, uv 0, uv 1 (32 bytes).
  struct Vertex {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint32_t color = 0;
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
  };
  static_assert(sizeof(Vertex) == 32, "format 4 vertices are 32 bytes");

  ImmediateRenderer() = default;
  ~ImmediateRenderer() override;
  const char* GetClassName() const override { return "Immediate renderer interface"; }
  void Init() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  static ImmediateRenderer* Get();

  void Begin(int32_t primitiveType);
  void SetColor(float r, float g, float b, float a);
  void SetColorFromVector(const Vector4& colour) { SetColor(colour.x, colour.y, colour.z, colour.w); }
  void SetColorPacked(uint32_t value) { m_Current.color = value; }
  void SetTexCoord(float u, float v) { m_Current.u0 = u, m_Current.v0 = v; }
  void SetTexCoordN(uint32_t set, const float* uv);
  void AddVertex(float x, float y, float z);
  void AddVertex(const Vector3& p) { AddVertex(p.x, p.y, p.z); }
  // count vertices given as five floats each (x, y, z, u, v), the same as
  // SetTexCoord(u, v) and AddVertex(x, y, z) on each in turn.
  void AddVertices(const float* xyzuv, size_t count);
  void EmitVertex();
  void EmitVertexAndRepeatNext();
  void End();
  void Draw();

  uint32_t GetRingPosition() const { return m_uRingPosition; }
  uint32_t GetVertexCount() const { return m_uVertexCount; }
  bool HasDropped() const { return m_bDropped; }
  const Vertex& GetCurrent() const { return m_Current; }
  RenderBuffer* GetRingBuffer() const { return m_pRing; }
  // Makes the ring now (when missing): a picture that must be drawn whole
  // asks for it ahead of its first batch. Whether the ring can take batches.
  bool PrepareRing();
  // Tests place the ring.
  void SetRingPositionForTest(uint32_t position) { m_uRingPosition = position; }
  // Tests put a buffer of their own in the ring's place (the old one is deleted).
  void SetRingBufferForTest(RenderBuffer* buffer);

 private:
  bool EnsureRing();

  RenderBuffer* m_pRing = nullptr;
  std::vector<Vertex> m_aStaging;
  int32_t m_iPrimitiveType = 3;
  uint32_t m_uRingPosition = 0;
  uint32_t m_uVertexCount = 0;
  Vertex m_Current;
  bool m_bInBatch = false;
  bool m_bRepeatNext = false;
  bool m_bDropped = false;  // the batch outgrew the ring and is not drawn
};

}  // namespace Corvane
