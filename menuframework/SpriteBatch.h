// The menus' drawing: quads of atlas tiles batched by texture and blend code
// into one buffer, texts queued beside them, both drawn by one Flush a frame;
// with the 2D matrix stack and the draw-state stack display objects push and
// pop while they draw their children.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menuframework/Display.h"

namespace Corvane {
struct Matrix;
}

namespace FennickFramework {

enum BlendCode : int32_t { BLEND_DEFAULT = 0, BLEND_ADD = 1, BLEND_ADD2 = 2, BLEND_OPAQUE = 3 };

struct DrawState {
  Color color;
  bool snap = false;
  int32_t blend = BLEND_DEFAULT;
};

// Only the 2D affine part is used: elements 0, 1, 4, 5, 12, 13.
class MatrixStack {
 public:
  static constexpr int32_t DEPTH = 256;
  MatrixStack();
  // False (and logged) when the stack is full: the top stays and the matching
  // Pop does nothing.
  bool Push();
  void Pop();
  float* Top() { return m_aMatrices[m_iTop]; }
  const float* Top() const { return m_aMatrices[m_iTop]; }
  int32_t GetDepth() const { return m_iTop; }
  void Reset();

 private:
  float m_aMatrices[DEPTH][16];
  int32_t m_iTop = 0;
  int32_t m_iRefused = 0;
};

struct DrawRecord {
  int32_t texture = -1;
  int32_t blend = -1;
  int32_t first = 0;
  int32_t count = 0;
};

struct TextRecord {
  std::string text;
  int32_t fontId = 0;
  Color color;
  DisplayTransform transform;
};

// Where a flush goes: the renderer in the program, a picture in the tools,
// a recording in tests.
class ISpriteSink {
 public:
  virtual ~ISpriteSink() = default;
  virtual void BeginFlush() {}
  // Quads [record.first, record.first + record.count) of quads.
  virtual void DrawQuads(const SpriteQuad* quads, uint32_t quadCount, const DrawRecord& record) = 0;
  virtual void DrawText(const TextRecord& text) {}
  virtual void EndFlush() {}
};

// The renderer's sink: one dynamic vertex buffer, indices made once.
std::unique_ptr<ISpriteSink> MakeRendererSink();

class SpriteBatch {
 public:
  static constexpr uint32_t QUAD_CAPACITY = 1024;
  static constexpr size_t STATE_DEPTH = 256;

  SpriteBatch();
  ~SpriteBatch();
  SpriteBatch(const SpriteBatch&) = delete;
  SpriteBatch& operator=(const SpriteBatch&) = delete;

  // The instance, made on first call with the renderer's sink.
  static SpriteBatch* GetInstance();
  static void DestroyInstance();
  // Installs a sink (null: the renderer's); the previous one is destroyed.
  void SetSink(std::unique_ptr<ISpriteSink> sink);

  // States. A push past the bound is refused with a log line; its pop then does nothing.
  void PushState();
  void PopState();
  void SetBlend(int32_t code) { m_aStates.back().blend = code; }
  void SetSnap(bool on) { m_aStates.back().snap = on; }
  void ResetColor() { m_aStates.back().color = Color(); }
  DrawState& Current() { return m_aStates.back(); }
  size_t GetStateDepth() const { return m_aStates.size(); }

  MatrixStack& Matrices() { return m_Matrices; }
  // Applies a transform to the top matrix (translate, rotate, scale, pivot),
  // and its colour to the current state when asked.
  void ApplyTransform(const DisplayTransform& transform, bool applyColor);
  DisplayTransform GetCurrentTransform() const;
  void RotateTop(float degrees);

  // Opens or continues the record of a blend code and texture for one quad;
  // a full buffer is flushed first, so no quad is ever dropped.
  void AddToBatch(int32_t blend, int32_t texture);
  // The next quad starts a record of its own, whatever its texture and blend.
  void EndRecord();
  // Writes a quad through the top matrix; its number.
  uint32_t AddQuad(const SpriteQuad& quad, bool snap, const Color& color);
  // Writes a quad as given (screen positions, vertex colours), past the
  // matrix; its number. Counted like AddQuad in the record AddToBatch opened.
  uint32_t AddScreenQuad(const SpriteQuad& quad);
  // count such quads in one record of a blend code and texture.
  void AddScreenQuads(int32_t blend, int32_t texture, const SpriteQuad* quads, uint32_t count);
  static uint32_t PackColor(const Color& color);

  void QueueText(int32_t fontId, const std::string& text, const DisplayTransform& transform);
  void DrawTextBlock(int32_t fontId, const std::string& text, int32_t& align, DisplayTransform transform);

  void Flush();

  const std::vector<DrawRecord>& GetRecords() const { return m_aRecords; }
  const std::vector<TextRecord>& GetTexts() const { return m_aTexts; }
  uint32_t GetQuadCount() const { return m_uQuads; }
  uint64_t GetFlushCount() const { return m_uFlushes; }
  // Draws (records with quads) the last flush made.
  uint32_t GetLastFlushDraws() const { return m_uLastFlushDraws; }

 private:
  // The next quad's place, after a flush when the buffer is full.
  SpriteQuad& NextQuad();

  std::vector<DrawRecord> m_aRecords;
  std::vector<TextRecord> m_aTexts;
  std::vector<SpriteQuad> m_aQuads;
  uint32_t m_uQuads = 0;
  std::vector<DrawState> m_aStates;
  size_t m_uRefusedStates = 0;
  MatrixStack m_Matrices;
  std::unique_ptr<ISpriteSink> m_pSink;
  uint64_t m_uFlushes = 0;
  uint32_t m_uLastFlushDraws = 0;
};

// The full matrix of a transform on its own (row vectors, translation in 12 and 13).
void TransformToMatrix(const DisplayTransform& transform, Corvane::Matrix& out);
void TransformToMatrix(const DisplayTransform& transform, float out[16]);
DisplayTransform CombineTransforms(const DisplayTransform& a, const DisplayTransform& b);

}  // namespace FennickFramework
