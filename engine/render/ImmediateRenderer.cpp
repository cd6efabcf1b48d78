/*
 * Collects vertices in a staging array and draws them as one batch from a ring buffer. Begin
 * resets the count, the setters change the current vertex, and AddVertex, AddVertices or
 * EmitVertex append to the staging array. End copies the batch into the ring, moves the ring
 * position past it and calls Draw, which counts back from that position. The staging array is
 * filled in onAllPluginsInit and must exist before vertices are added.
 */
#include "engine/render/ImmediateRenderer.h"

#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Corvane {

namespace {
uint32_t Channel(float value) {
  float scaled = value * 255.0f;
  // The clamp follows the truncation: 0.5 gives 127, 1.5 gives 382 and then 255, and negative
  // values give 0.
  int32_t n = static_cast<int32_t>(scaled);  // truncated
  return static_cast<uint32_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}
}  // namespace

ImmediateRenderer::~ImmediateRenderer() {
  ServiceSlot<ImmediateRenderer>::Clear(this);
}

ImmediateRenderer* ImmediateRenderer::Get() { return ServiceSlot<ImmediateRenderer>::Get(); }

void ImmediateRenderer::Init() {
  ServiceSlot<ImmediateRenderer>::Set(this);
  PluginNode::Init();
}

void ImmediateRenderer::onAllPluginsInit() {
  PluginNode::onAllPluginsInit();
  // The array gets its full size, not just capacity, since the vertex methods take its size as
  // their limit. While it is empty, any vertex added marks the batch as dropped.
  if (m_aStaging.empty()) m_aStaging.assign(RING_VERTICES, Vertex());
}

// The ring is made with the first batch: a program that draws nothing
// immediate never queues its 2 MB device buffer.
bool ImmediateRenderer::EnsureRing() {
  // While the renderer is missing or returns no buffer, m_pRing stays null and the next call tries
  // again.
  if (!m_pRing)
    if (Renderer* renderer = Renderer::Get())
      m_pRing = renderer->CreateVertexBuffer(RING_VERTICES, 4, RenderBuffer::CF_DYNAMIC, nullptr);
  return m_pRing != nullptr;
}

bool ImmediateRenderer::PrepareRing() { return EnsureRing() && m_pRing->IsReady(); }

void ImmediateRenderer::onPreUninit() {
  if (m_pRing) m_pRing->Delete();
  m_pRing = nullptr;
  m_aStaging.clear();
  m_aStaging.shrink_to_fit();
  PluginNode::onPreUninit();
}

void ImmediateRenderer::SetRingBufferForTest(RenderBuffer* buffer) {
  if (m_pRing && m_pRing != buffer) m_pRing->Delete();
  m_pRing = buffer;
}

// The current vertex is not reset, so colour and texture coordinates carry over from the batch
// before.
void ImmediateRenderer::Begin(int32_t primitiveType) {
  m_bInBatch = true;
  m_iPrimitiveType = primitiveType;
  m_uVertexCount = 0;
  m_bDropped = false;
}

void ImmediateRenderer::SetColor(float r, float g, float b, float a) {
  const uint8_t* shifts = Renderer::Get() ? Renderer::Get()->GetColorShifts() : nullptr;
  // Used without a renderer: the result is 0xAARRGGBB, so opaque red is 0xFFFF0000.
  static const uint8_t s_aDefault[4] = {16, 8, 0, 24};
  if (!shifts) shifts = s_aDefault;
  m_Current.color = Channel(r) << shifts[0] | Channel(g) << shifts[1] | Channel(b) << shifts[2] |
                    Channel(a) << shifts[3];
}

void ImmediateRenderer::SetTexCoordN(uint32_t set, const float* uv) {
  if (!uv) return;
  if (set == 0) m_Current.u0 = uv[0], m_Current.v0 = uv[1];
  if (set == 1) m_Current.u1 = uv[0], m_Current.v1 = uv[1];
}

void ImmediateRenderer::AddVertex(float x, float y, float z) {
  m_Current.x = x;
  m_Current.y = y;
  m_Current.z = z;
  EmitVertex();
}

void ImmediateRenderer::AddVertices(const float* v, size_t count) {
  if (count == 0) return;
  // A pending repeat concerns only the first vertex, which goes through AddVertex to be doubled;
  // the rest can then be copied in bulk.
  if (m_bRepeatNext) {
    SetTexCoord(v[3], v[4]);
    AddVertex(v[0], v[1], v[2]);
    v += 5, --count;
    if (count == 0) return;
  }
  // Written straight into the staging array; a batch that outgrows it is dropped, as EmitVertex does.
  const size_t room = m_aStaging.size() > m_uVertexCount ? m_aStaging.size() - m_uVertexCount : 0;
  const size_t n = count < room ? count : room;
  if (n < count) m_bDropped = true;
  Vertex* out = m_aStaging.data() + m_uVertexCount;
  for (size_t i = 0; i < n; ++i) {
    const float* in = v + 5 * i;
    Vertex& o = out[i];
    o.x = in[0], o.y = in[1], o.z = in[2];
    o.color = m_Current.color;
    o.u0 = in[3], o.v0 = in[4];
    o.u1 = m_Current.u1, o.v1 = m_Current.v1;
  }
  m_uVertexCount += uint32_t(n);
  // The current vertex is the last one given.
  const float* last = v + 5 * (count - 1);
  // Updated even when vertices were dropped, so a later EmitVertex sees the same state as after
  // single AddVertex calls.
  m_Current.x = last[0], m_Current.y = last[1], m_Current.z = last[2];
  m_Current.u0 = last[3], m_Current.v0 = last[4];
}

void ImmediateRenderer::EmitVertex() {
  for (int copies = m_bRepeatNext ? 2 : 1; copies > 0; --copies) {
    // A batch larger than the ring cannot be drawn: it is dropped at End, never written past the staging array.
    if (m_uVertexCount >= m_aStaging.size()) {
      m_bDropped = true;
      break;
    }
    m_aStaging[m_uVertexCount++] = m_Current;
  }
  m_bRepeatNext = false;
}

// Joins two triangle strips in one batch. After AddVertex(C), this call and AddVertex(D), the
// array holds C, C, D, D, and the triangles between the strips have no area.
void ImmediateRenderer::EmitVertexAndRepeatNext() {
  EmitVertex();
  m_bRepeatNext = true;
}

void ImmediateRenderer::End() {
  m_bInBatch = false;
  m_bRepeatNext = false;
  if (m_bDropped) {
    CV_LOG(LOG_ERROR, "Corvane::ImmediateRenderer::End(1)->ERROR: %s", "Batch of more than %u vertices dropped",
           RING_VERTICES);
    m_uVertexCount = 0;
    return;
  }
  // With the position at 65000, a batch of 600 would end at 65600, so it starts at 0 instead. A
  // full batch of 65535 vertices also fits, but only from 0.
  if (m_uRingPosition + m_uVertexCount > RING_VERTICES - 1) m_uRingPosition = 0;
  if (m_uVertexCount == 0 || !EnsureRing()) return;
  // Draws already queued may still read the ring. Away from 0 only vertices behind the earlier
  // batches are written, which keeps the no-overwrite promise; a restart at 0 would break it and
  // so discards the old contents.
  const uint32_t flags = RenderBuffer::MF_WRITE | (m_uRingPosition == 0 ? RenderBuffer::MF_DISCARD
                                                                        : RenderBuffer::MF_NO_OVERWRITE);
  void* target = m_pRing->Map(m_uRingPosition, m_uRingPosition + m_uVertexCount, flags);
  if (!target) return;
  std::memcpy(target, m_aStaging.data(), size_t(m_uVertexCount) * sizeof(Vertex));
  m_pRing->Unmap();
  // Must come before Draw, which finds the first vertex as position less count: 6 vertices written
  // at 100 move the position to 106 and are drawn from 100.
  m_uRingPosition += m_uVertexCount;
  Draw();
}

void ImmediateRenderer::Draw() {
  Renderer* renderer = Renderer::Get();
  // The last test keeps the subtraction below from wrapping under zero.
  if (!renderer || !m_pRing || m_uVertexCount == 0 || m_uRingPosition < m_uVertexCount) return;
  renderer->SetVertexFormat(4, 0, 0);
  renderer->SetVertexBuffer(m_pRing, 0);
  renderer->SetPrimitiveType(m_iPrimitiveType);
  renderer->Draw(m_uVertexCount, m_uRingPosition - m_uVertexCount);
}

}  // namespace Corvane
