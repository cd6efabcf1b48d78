// The loading screen: the mission's loading picture over the whole screen, a
// turning loading icon at the bottom left, the map's title at the top and its
// loading text at the bottom. What it shows is shared by the class, so that
// whoever starts a load sets it before the screen is attached.
#pragma once
#include <string>

#include "engine/ui/GUIRect.h"

namespace Corvane {

class BaseTexture;

class GUILoading : public GUIFullscreenRect {
 public:
  // The loading icon: frames side by side in one strip, shown in this many pixels.
  static constexpr int32_t ICON_FRAMES = 16;
  static constexpr float ICON_SIZE = 64.0f;

  explicit GUILoading(const char* name) : GUIFullscreenRect(name) {}

  void Render() override;

  static BaseTexture* LoadingImage;
  // The whole screen's opacity (the ending fades it in and out).
  static float LoadingAlpha;
  static std::string LoadingTitle;
  // One line per "\n".
  static std::string LoadingText;
};

}  // namespace Corvane
