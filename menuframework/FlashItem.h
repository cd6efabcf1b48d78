// Menu items: the interactive display objects of a sprite file, cloned for
// the screens, updated with the elapsed milliseconds, reporting to a listener.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "menuframework/Display.h"

namespace FennickFramework {

class Font;
class FlashItem;

enum MenuMessage : int32_t {
  MSG_ANIM_PLAYED = 0x900,
  MSG_ANIM_FINISHED = 0x901,
  MSG_SWITCH_NEXT = 0x1100,
  MSG_BUTTON_STATE = 0x1102,
  MSG_BUTTON_ANIM_FINISHED = 0x1103,
  MSG_SLIDER_SETTLED = 0x1700,
  MSG_SLIDER_MOVED = 0x1701,
  MSG_SWITCH_CHANGED = 0x1800,
};

class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  virtual int32_t OnEvent(FlashItem* sender, int32_t code, int32_t value, void* data) = 0;
};

class FlashItem : public DisplayObjectFL2 {
 public:
  explicit FlashItem(int32_t kind) : DisplayObjectFL2(kind) { m_bVisible = true; }

  virtual void SetListener(MenuDelegate* listener) { m_pListener = listener; }
  virtual int32_t OnMessage(int32_t code, int32_t value, void* data) { return 0; }
  virtual bool SetEnabled(bool& enabled) { return true; }
  virtual bool SetVisible(bool& visible) { return true; }
  virtual void Update(uint32_t& dt) {}
  virtual FlashItem* Clone() const = 0;
  virtual void Resolve(SpriteFL2* sprite) {}

  bool IsAnimationFinished() const { return m_Player.state == AnimPlayer::FINISHED; }
  Rect GetBounds() const { return m_Bounds; }
  int32_t Send(int32_t code, int32_t value, void* data) {
    return m_pListener ? m_pListener->OnEvent(this, code, value, data) : 0;
  }

  Rect m_HitRect;
  AnimPlayer m_Player;
  int32_t m_iItemIndex = 0;
  MenuDelegate* m_pListener = nullptr;
  // What the clone of a sprite's item keeps alive of the sprite (its shared anims and tiles).
  std::shared_ptr<const void> m_pKeepAlive;
};

enum ButtonState : int32_t {
  BUTTON_NORMAL = 0,
  BUTTON_DISABLED = 1,
  BUTTON_HIGHLIGHTED = 2,
  BUTTON_PRESSED = 3,
  BUTTON_PULSE = 4,
};

class FlashButton : public FlashItem {
 public:
  static constexpr int32_t STATES = 5;
  FlashButton() : FlashItem(KIND_BUTTON) {}

  void Draw(SpriteBatch* batch, const DisplayTransform& parent) override;
  bool SetEnabled(bool& enabled) override;
  void Update(uint32_t& dt) override;
  FlashItem* Clone() const override;
  void Resolve(SpriteFL2* sprite) override;

  virtual void SetState(int32_t& state);
  virtual int32_t& GetState() { return m_iState; }
  void SetStateTo(int32_t state) { SetState(state); }
  // Shows a state's anim from its start without telling the listener.
  void ShowStateAnimation(int32_t index);
  int32_t GetAnimationIndex() const { return m_iShownState; }
  // Writes text (and a size when not 0) into every label of an anim, nested ones too.
  static void SetLabelsText(AnimFL2* anim, const std::string& text, int32_t size);
  void FixHitRect(int32_t i);

  std::array<DisplayTransform, STATES> m_aStateTransforms;
  std::array<Rect, STATES> m_aStateRects;
  int32_t m_aUserData[2] = {0, 0};
  std::vector<int32_t> m_aFileAnimIndexes;
  std::array<AnimFL2*, STATES> m_aStateAnims{};
  int32_t m_iState = BUTTON_NORMAL;
  int32_t m_iPreviousState = BUTTON_NORMAL;
  int32_t m_iShownState = BUTTON_NORMAL;
  std::string m_sCaption;
  int32_t m_iCaptionSize = 0;
  bool m_bCaptionLocalised = false;
};

enum TextAlign : int32_t {
  ALIGN_LEFT = 1,
  ALIGN_RIGHT = 2,
  ALIGN_TOP = 4,
  ALIGN_BOTTOM = 8,
  ALIGN_CENTRE_LINES = 0x10,
};

class FlashLabel : public FlashItem {
 public:
  FlashLabel() : FlashItem(KIND_LABEL) {}
  ~FlashLabel() override;
  // A copy would give up the font's reference twice: Clone sets its own.
  FlashLabel(const FlashLabel&) = delete;
  FlashLabel& operator=(const FlashLabel&) = delete;

  void Draw(SpriteBatch* batch, const DisplayTransform& parent) override;
  void Update(uint32_t& dt) override;
  FlashItem* Clone() const override;
  void SetFont(const std::string& fontName);
  // The anchor of the text in a screen rectangle, by the align flags.
  static void Anchor(int32_t align, const Rect& screen, float& x, float& y);

  Font* m_pFont = nullptr;
  std::string m_sText;
  int32_t m_iAlign = 0;
  bool m_bLocalised = false;
  std::string m_sFontName;
  int32_t m_iSize = 0;
  int32_t m_iSpacing = 0;
  DisplayTransform m_TextTransform;
};

class FlashTextBox : public FlashItem {
 public:
  FlashTextBox() : FlashItem(KIND_TEXTBOX) {}

  void Draw(SpriteBatch* batch, const DisplayTransform& parent) override;
  FlashItem* Clone() const override;
  void Resolve(SpriteFL2* sprite) override;

  int32_t m_iAnimIndex = -1;
  AnimFL2* m_pAnim = nullptr;
  int32_t m_iAlign = 0;
  std::string m_sText;
  std::string m_sFontName;
  int32_t m_iSize = 0;
  int32_t m_iSpacing = 0;
  DisplayTransform m_TextTransform;
  DisplayTransform m_AnimTransform;
  Rect m_TextRect;
};

// Breaks a text into lines no wider than maxWidth in a font; lines (when
// asked) gets the number of lines.
std::string WrapText(int32_t fontId, const std::string& text, int32_t maxWidth, int32_t* lines = nullptr);

}  // namespace FennickFramework
