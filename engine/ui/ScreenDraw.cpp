/*
 * Keeps the installed drawing in a ServiceSlot and answers a do-nothing sink while the slot is
 * empty, so callers can draw without testing for null.
 */
#include "engine/ui/ScreenDraw.h"

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

namespace {

// Vertices keeps its inherited loop, which ends in the empty Vertex.
class EmptyScreenDraw : public IScreenDraw {
 public:
  void SelectShader(bool) override {}
  void SetTexture(BaseTexture*) override {}
  void SetColor(float, float, float, float) override {}
  void Begin(int32_t) override {}
  void Vertex(float, float, float, float, float) override {}
  void End() override {}
};

EmptyScreenDraw s_Empty;

}  // namespace

IScreenDraw* GetScreenDraw() { return ServiceSlot<IScreenDraw>::GetOr(&s_Empty); }

IScreenDraw* SetScreenDraw(IScreenDraw* draw) { return ServiceSlot<IScreenDraw>::Exchange(draw); }

}  // namespace Corvane
