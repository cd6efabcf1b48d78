// The HUD's drawing through a sprite batch of its own. While a HudBatch lives
// on the program's immediate screen drawing, textured triangles and strips
// become the batch's quads in the order they come, one record a run of a
// texture and scissor (each record is drawn under the scissor its quads were
// given under), and go to the device in one flush when the outermost
// HudBatch ends, or sooner when something the batch does not carry
// (untextured, lines, blends other than 1 and 2) is drawn; that goes on to
// the immediate drawing as before. Under any other screen drawing (a
// recording, a test's log) a HudBatch does nothing.
#pragma once
#include <cstdint>

namespace FennickFramework {
struct SpriteQuad;
}

namespace Corvane {

class BaseTexture;

class HudBatch {
 public:
  HudBatch();
  ~HudBatch();
  HudBatch(const HudBatch&) = delete;
  HudBatch& operator=(const HudBatch&) = delete;

  // Off, the HUD draws vertex by vertex through the immediate drawing.
  static void SetEnabled(bool on);
  static bool IsEnabled();
  // Quads as given (screen positions, packed vertex colours) in one record
  // with the texture, when a HudBatch is drawing and the state it would give
  // a batch of triangles lets them in; false, nothing done, otherwise.
  static bool AddQuads(BaseTexture* texture, const FennickFramework::SpriteQuad* quads, uint32_t count);
  // A colour packed as the immediate drawing packs it.
  static uint32_t PackColor(float r, float g, float b, float a);
  // Flushes of the batch so far.
  static uint64_t GetFlushCount();
  // The batch's device buffers go before the renderer does.
  static void Release();

 private:
  bool m_bOpened = false;
};

}  // namespace Corvane
