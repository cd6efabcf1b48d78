#include "engine/ui/ScreenDraw.h"

#include <atomic>

namespace Corvane {

namespace {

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
std::atomic<IScreenDraw*> s_pDraw{nullptr};

}  // namespace

IScreenDraw* GetScreenDraw() {
  IScreenDraw* draw = s_pDraw.load();
  return draw ? draw : &s_Empty;
}

IScreenDraw* SetScreenDraw(IScreenDraw* draw) { return s_pDraw.exchange(draw); }

}  // namespace Corvane
