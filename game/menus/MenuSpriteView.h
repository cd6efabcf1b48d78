// A menu sprite's container on the GUI: one item of a sprite file drawn
// through the sprite batch, its anims played in (0), idle (1) and out (2),
// its buttons lit under the mouse, pressed by it and clicked. The console
// demo "menusprite" shows the main menu's first panel with it
// (gGUI.AddWidget('MenuSprite', name, x, y, w, h, sprite)).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/ui/GUIBase.h"
#include "menuframework/FlashItem.h"

namespace FennickFramework {
class FlashButton;
class FlashContainer;
}  // namespace FennickFramework

class MenuSpriteView : public Corvane::GUIBase, public FennickFramework::MenuDelegate {
 public:
  // Seconds the idle anim plays before the out anim.
  static constexpr float IDLE_SECONDS = 8.0f;

  // Item of the sprite (the registries' name), drawn at the widget's corner
  // with the widget's (else its parent's) width over 1920 as its scale.
  MenuSpriteView(const char* name, const std::string& sprite, int32_t item);
  ~MenuSpriteView() override;

  void Update() override;
  void Render() override;
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override;
  int32_t OnEvent(FennickFramework::FlashItem* sender, int32_t code, int32_t value, void* data) override;

  FennickFramework::FlashItem* GetItem() const { return m_pItem.get(); }
  // Clicks each button (by name) took.
  int32_t GetClicks(const std::string& button) const;
  int32_t GetStateMessages() const { return m_iStateMessages; }

  // The GUI's maker of the kind "MenuSprite": text names the sprite,
  // "sprite#item" another item than 0.
  static Corvane::GUIBase* Make(const char* name, const char* text);

 private:
  FennickFramework::FlashButton* ButtonAt(float x, float y) const;
  void ForEachButton(const std::function<void(FennickFramework::FlashButton*)>& visit) const;

  std::unique_ptr<FennickFramework::FlashItem> m_pItem;
  FennickFramework::FlashButton* m_pPressed = nullptr;
  float m_fIdle = 0.0f;
  std::map<std::string, int32_t> m_Clicks;
  int32_t m_iStateMessages = 0;
};
