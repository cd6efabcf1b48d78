/*
 * Gathers menu quads in a fixed buffer, already in screen positions, and hands them to a sink in
 * runs that share a texture and blend code. A caller sets the top matrix and state, calls
 * AddToBatch to count a quad in a record, then AddQuad or AddScreenQuad to write it; the two calls
 * go in pairs, because a record is only a range of the buffer. Texts are captured with their
 * transform and colour when queued, and drawn after the quads of the same flush. The record and
 * state lists never become empty, since the code takes their last element unchecked.
 */
#include "menuframework/SpriteBatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/MathTypes.h"
#include "menuframework/FlashItem.h"
#include "menuframework/MenuResource.h"

namespace FennickFramework {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;

SpriteBatch* g_pInstance = nullptr;

void Identity(float* m) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

// ---------------------------------------------------------------- MatrixStack

MatrixStack::MatrixStack() { Reset(); }

void MatrixStack::Reset() {
  // Every level becomes a full identity, which lets Push copy just the six affine elements and
  // leave the other ten as they are.
  for (auto& m : m_aMatrices) Identity(m);
  m_iTop = 0;
}

bool MatrixStack::Push() {
  if (m_iTop + 1 >= DEPTH) {
    CV_LOG(Corvane::LOG_ERROR, "FennickFramework::MatrixStack::Push->ERROR: %s", "Matrix stack full (%d deep)", DEPTH);
    return false;
  }
  const float* from = m_aMatrices[m_iTop];
  float* to = m_aMatrices[++m_iTop];
  for (int i : {0, 1, 4, 5, 12, 13}) to[i] = from[i];
  return true;
}

void MatrixStack::Pop() {
  if (m_iTop > 0) --m_iTop;
}

// ---------------------------------------------------------------- SpriteBatch

SpriteBatch::SpriteBatch() : m_aRecords(1), m_aQuads(QUAD_CAPACITY), m_aStates(1) {}

SpriteBatch::~SpriteBatch() {
  // A batch that is not the shared instance leaves the global pointer alone. For the shared one,
  // clearing it makes the next GetInstance build a new batch instead of returning a deleted one.
  if (g_pInstance == this) g_pInstance = nullptr;
}

SpriteBatch* SpriteBatch::GetInstance() {
  if (!g_pInstance) {
    g_pInstance = new SpriteBatch();
    g_pInstance->SetSink(nullptr);
  }
  return g_pInstance;
}

void SpriteBatch::DestroyInstance() { delete g_pInstance; }

void SpriteBatch::SetSink(std::unique_ptr<ISpriteSink> sink) { m_pSink = sink ? std::move(sink) : MakeRendererSink(); }

void SpriteBatch::PushState() {
  if (m_aStates.size() >= STATE_DEPTH) {
    ++m_uRefusedStates;
    CV_LOG(Corvane::LOG_ERROR, "FennickFramework::SpriteBatch::PushState->ERROR: %s", "Draw-state stack full (%d deep)",
           int(STATE_DEPTH));
    return;
  }
  m_aStates.push_back(m_aStates.empty() ? DrawState() : m_aStates.back());
}

void SpriteBatch::PopState() {
  // Refused pushes are the innermost ones, so their pops arrive first and are used up here before
  // a real state is removed.
  if (m_uRefusedStates > 0) {
    --m_uRefusedStates;
    return;
  }
  // The bottom state is reset to defaults instead of being removed, so Current() has a state to
  // return.
  if (m_aStates.size() > 1)
    m_aStates.pop_back();
  else
    m_aStates.back() = DrawState();
}

// Positions are row vectors, so the offset is multiplied by the axes already in the matrix and
// lands in the parent's space. The pivot comes last and goes through the new rotation and scale:
// from identity, position x 10, scale 2 and pivot x 3 give m[12] = 10 + 3 * 2 = 16. The colour
// multiplies into the current state, so a caller that wants the old one back must push a state
// first.
void SpriteBatch::ApplyTransform(const DisplayTransform& t, bool applyColor) {
  float* m = m_Matrices.Top();
  m[12] += t.position.x * m[0] + t.position.y * m[4];
  m[13] += t.position.x * m[1] + t.position.y * m[5];
  if (t.rotation.z != 0.0f) RotateTop(t.rotation.z);
  m[0] *= t.scale.x;
  m[1] *= t.scale.x;
  m[4] *= t.scale.y;
  m[5] *= t.scale.y;
  m[12] += t.pivot.x * m[0] + t.pivot.y * m[4];
  m[13] += t.pivot.x * m[1] + t.pivot.y * m[5];
  if (applyColor) Current().color = Current().color * t.color;
}

void SpriteBatch::RotateTop(float degrees) {
  float* m = m_Matrices.Top();
  const float a = degrees * kDegToRad, s = std::sin(a), c = std::cos(a);
  // The old axes are saved because each result needs values that the lines below overwrite. From
  // identity, 90 degrees turns the x axis into (0, 1) and the y axis into (-1, 0).
  const float m0 = m[0], m1 = m[1], m4 = m[4], m5 = m[5];
  m[0] = m4 * s + m0 * c;
  m[1] = m5 * s + m1 * c;
  m[4] = m4 * c - m0 * s;
  m[5] = m5 * c - m1 * s;
}

DisplayTransform SpriteBatch::GetCurrentTransform() const {
  const float* m = m_Matrices.Top();
  DisplayTransform t;
  t.rotation.z = std::atan2(m[1], m[0]) * kRadToDeg;
  t.scale.x = m[0] + m[4];
  t.scale.y = m[1] + m[5];
  t.position.x = m[12];
  t.position.y = m[13];
  t.color = m_aStates.back().color;
  return t;
}

void SpriteBatch::AddToBatch(int32_t blend, int32_t texture) {
  // The flush comes before the record is touched, so the quad's count and its slot belong to the
  // same buffer.
  if (m_uQuads >= QUAD_CAPACITY) Flush();
  DrawRecord& last = m_aRecords.back();
  if (last.blend == blend && last.texture == texture) {
    ++last.count;
  } else if (last.count != 0) {
    m_aRecords.push_back(DrawRecord{texture, blend, last.first + last.count, 1});
  } else {
    // An empty record, from the start, a flush or EndRecord, is taken over in place and keeps its
    // first quad.
    last = DrawRecord{texture, blend, last.first, 1};
  }
}

void SpriteBatch::EndRecord() {
  const DrawRecord& last = m_aRecords.back();
  if (last.count != 0) m_aRecords.push_back(DrawRecord{-1, -1, last.first + last.count, 0});
}

uint32_t SpriteBatch::PackColor(const Color& color) {
  // The fraction is cut off, not rounded: 0.5 gives 127. Opaque colour (1, 0.5, 0) packs to
  // 0xFFFF7F00, alpha in the top byte.
  auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return byte(color.a) << 24 | byte(color.r) << 16 | byte(color.g) << 8 | byte(color.b);
}

SpriteQuad& SpriteBatch::NextQuad() {
  if (m_uQuads >= QUAD_CAPACITY) {
    // Written without its record: flush, then count it in a record like the last one.
    const DrawRecord last = m_aRecords.back();
    Flush();
    AddToBatch(last.blend, last.texture);
  }
  return m_aQuads[m_uQuads++];
}

uint32_t SpriteBatch::AddQuad(const SpriteQuad& quad, bool snap, const Color& color) {
  SpriteQuad& out = NextQuad();
  const float* m = m_Matrices.Top();
  const uint32_t packed = PackColor(color);
  for (int i = 0; i < 4; ++i) {
    const SpriteVertex& v = quad.v[i];
    SpriteVertex& o = out.v[i];
    o = v;
    o.x = v.x * m[0] + v.y * m[4] + m[12];
    o.y = v.x * m[1] + v.y * m[5] + m[13];
    if (snap) {
      // Adding a half before the cast rounds a positive position to the nearest whole pixel: 10.6
      // becomes 11.1, then 11.
      o.x = float(int32_t(o.x + 0.5f));
      o.y = float(int32_t(o.y + 0.5f));
    }
    o.color = packed;
  }
  return m_uQuads - 1;
}

uint32_t SpriteBatch::AddScreenQuad(const SpriteQuad& quad) {
  NextQuad() = quad;
  return m_uQuads - 1;
}

void SpriteBatch::AddScreenQuads(int32_t blend, int32_t texture, const SpriteQuad* quads, uint32_t count) {
  while (count > 0) {
    AddToBatch(blend, texture);
    // AddToBatch has just made room, so n is at least 1 and the loop advances. With 1000 quads in
    // the buffer and 100 to add, 24 go in, a flush follows on the next pass, and 76 go into the
    // empty buffer.
    const uint32_t n = std::min(count, QUAD_CAPACITY - m_uQuads);
    // AddToBatch already counted one quad of this run, hence the minus one.
    m_aRecords.back().count += int32_t(n) - 1;
    std::copy(quads, quads + n, m_aQuads.begin() + m_uQuads);
    m_uQuads += n, quads += n, count -= n;
  }
}

// The transform is worked out on a pushed copy of the top matrix and stored whole in the record,
// so later matrix changes don't move the text. Unlike ApplyTransform, the pivot is subtracted
// here. When the matrix stack is full the text is not queued.
void SpriteBatch::QueueText(int32_t fontId, const std::string& text, const DisplayTransform& t) {
  if (!m_Matrices.Push()) return;
  float* m = m_Matrices.Top();
  if (int32_t(t.position.x) != 0 || int32_t(t.position.y) != 0) {
    m[12] += t.position.x * m[0] + t.position.y * m[4];
    m[13] += t.position.x * m[1] + t.position.y * m[5];
  }
  if (t.rotation.z != 0.0f) RotateTop(t.rotation.z);
  if (t.scale.x != 1.0f || t.scale.y != 1.0f) {
    m[0] *= t.scale.x;
    m[1] *= t.scale.x;
    m[4] *= t.scale.y;
    m[5] *= t.scale.y;
  }
  if (int32_t(t.pivot.x) != 0 || int32_t(t.pivot.y) != 0) {
    m[12] -= t.pivot.x * m[0] + t.pivot.y * m[4];
    m[13] -= t.pivot.x * m[1] + t.pivot.y * m[5];
  }
  PushState();
  m_aTexts.push_back(TextRecord{text, fontId, Current().color, GetCurrentTransform()});
  m_Matrices.Pop();
  PopState();
}

void SpriteBatch::DrawTextBlock(int32_t fontId, const std::string& text, int32_t& align, DisplayTransform t) {
  const float height = MeasureText(fontId, text).lineHeight * t.scale.y;
  float offset = 0.0f;
  // Later tests override earlier ones, so top wins over bottom, and bottom over centred; left wins
  // over right in the same way below.
  if (align & ALIGN_CENTRE_LINES) offset = height * 0.5f;
  if (align & ALIGN_BOTTOM) offset = height;
  if (align & ALIGN_TOP) offset = 0.0f;
  t.position.y -= float(int32_t(offset));
  if (!m_Matrices.Push()) return;
  const float lineHeight = FontLineHeight(fontId);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The line keeps its LF, and the next search starts after it. Without another LF the rest of
    // the text is the last line.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    const float width = MeasureText(fontId, line).width * t.scale.x;
    float across = 0.0f;
    if (align & ALIGN_CENTRE_LINES) across = width * 0.5f;
    if (align & ALIGN_RIGHT) across = width;
    if (align & ALIGN_LEFT) across = 0.0f;
    DisplayTransform lineTransform = t;
    // QueueText subtracts the pivot, so a positive value shifts the line to the left.
    lineTransform.pivot.x = across;
    QueueText(fontId, line, lineTransform);
    t.position.y += t.scale.y * lineHeight;
  }
  m_Matrices.Pop();
}

void SpriteBatch::Flush() {
  ++m_uFlushes;
  m_uLastFlushDraws = 0;
  if (m_pSink) m_pSink->BeginFlush();
  for (const DrawRecord& record : m_aRecords) {
    if (record.count <= 0) continue;
    ++m_uLastFlushDraws;
    if (m_pSink) m_pSink->DrawQuads(m_aQuads.data(), m_uQuads, record);
  }
  m_uQuads = 0;
  // One blank record is put back, because AddToBatch and EndRecord read the last record without
  // checking for an empty list.
  m_aRecords.assign(1, DrawRecord{});
  if (m_pSink) {
    for (const TextRecord& text : m_aTexts) m_pSink->DrawText(text);
    m_pSink->EndFlush();
  }
  m_aTexts.clear();
}

// ---------------------------------------------------------------- transforms

void TransformToMatrix(const DisplayTransform& t, float out[16]) {
  Identity(out);
  const float a = t.rotation.z * kDegToRad, s = std::sin(a), c = std::cos(a);
  out[0] = t.scale.x * c;
  out[1] = t.scale.x * s;
  out[4] = t.scale.y * -s;
  out[5] = t.scale.y * c;
  out[12] = t.position.x + t.pivot.x * out[0] + t.pivot.y * out[4];
  out[13] = t.position.y + t.pivot.x * out[1] + t.pivot.y * out[5];
}

void TransformToMatrix(const DisplayTransform& t, Corvane::Matrix& out) { TransformToMatrix(t, out.Data()); }

// Places a inside b by adding and multiplying fields, without building matrices: a.position.x 10
// under b.scale.x 2 and b.position.x 5 gives 25.
DisplayTransform CombineTransforms(const DisplayTransform& a, const DisplayTransform& b) {
  DisplayTransform t;
  t.rotation.z = a.rotation.z + b.rotation.z;
  t.pivot.x = a.pivot.x + b.pivot.x;
  t.pivot.y = a.pivot.y + b.pivot.y;
  t.scale.x = a.scale.x * b.scale.x;
  t.scale.y = a.scale.y * b.scale.y;
  t.position.x = b.position.x + b.scale.x * a.position.x;
  t.position.y = b.position.y + b.scale.y * a.position.y;
  t.color = b.color * a.color;
  return t;
}

}  // namespace FennickFramework
