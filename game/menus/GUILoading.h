// The loading screen: the mission's loading picture over the whole screen, a
// turning loading icon at the bottom left, the map's title at the top and its
// loading text at the bottom. What it shows is shared by the class, so that
// whoever starts a load sets it before the screen is attached. Its first
// frame is drawn whole: it waits for its own resources and compiles its
// shaders at once, ahead of the mission's loads and the shader precache.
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

  // The first frame waits this long at most for the picture, icon and fonts;
  // after GIVE_UP_SECONDS the screen counts as shown with whatever came.
  static constexpr double FIRST_WAIT_SECONDS = 1.5;
  static constexpr double GIVE_UP_SECONDS = 10.0;

  explicit GUILoading(const char* name) : GUIFullscreenRect(name) {}
  ~GUILoading() override;

  void Render() override;

  // A load begins: the icon and fonts are asked for now, ahead of the
  // mission's own loads, and the screen is not shown yet.
  static void Prepare();
  // Before each frame: while the screen is up and not yet shown, waits for
  // what it draws (the first time only) and has the frame's shaders compile
  // at once, so that its first frame is drawn whole.
  void BeforeFrame();
  // Whether a frame with its picture, icon and fonts has gone to the screen
  // (or it gave up waiting for them). Play and the precache wait for it.
  static bool IsShown();
  // Whether the picture, icon, fonts and the batches' vertex ring can be drawn now.
  static bool ResourcesReady();

  static BaseTexture* LoadingImage;
  // The whole screen's opacity (the ending fades it in and out).
  static float LoadingAlpha;
  static std::string LoadingTitle;
  // One line per "\n".
  static std::string LoadingText;
};

}  // namespace Corvane
