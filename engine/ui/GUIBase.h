// The base of every screen-space widget: a node of a tree (a parent, an
// ordered list of owned children) with a layout description from which each
// frame's Update computes an absolute rectangle, a clipped Render walk and
// OnInput routing (last child first). Widgets are plain objects; destroying
// one destroys its subtree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

struct GUIRectF {
  float x = 0, y = 0, w = 0, h = 0;
};

class GUIBase {
 public:
  // Alignment flags: where the anchor lies on the parent.
  enum Align : uint8_t {
    ALIGN_CENTER_X = 0x02,
    ALIGN_RIGHT = 0x04,
    ALIGN_CENTER_Y = 0x20,
    ALIGN_BOTTOM = 0x40,
  };
  enum Style : uint32_t {
    STYLE_BORDER = 0x01,
    STYLE_CLIP = 0x02,
    STYLE_DOUBLE_CLICK = 0x04,
  };
  // The events of OnInput; a packed position holds x in the low and y in the
  // high 16 bits, each a signed 16-bit value.
  enum Event : int32_t {
    EVENT_MOUSE_DOWN = 0,
    EVENT_MOUSE_UP = 1,
    EVENT_DOUBLE_CLICK = 2,
    EVENT_MOUSE_MOVE = 3,
    EVENT_WHEEL = 4,
    EVENT_KEY_DOWN = 5,
    EVENT_KEY_UP = 6,
    EVENT_PAD_BUTTON_DOWN = 7,
    EVENT_PAD_BUTTON_UP = 8,
    EVENT_PAD_AXIS = 9,
    EVENT_CHAR = 10,
    EVENT_HOVER_REFRESH = 13,
    EVENT_CONTAINS = 14,
  };

  explicit GUIBase(const char* name);
  virtual ~GUIBase();
  GUIBase(const GUIBase&) = delete;
  GUIBase& operator=(const GUIBase&) = delete;

  virtual void Update();
  virtual void Render();
  virtual int32_t OnInput(int32_t event, int32_t a, int32_t b);
  // Appends the widget (taken from its old parent first) and makes this its parent.
  virtual void AddChild(GUIBase* widget);
  virtual void RemoveChild(GUIBase* widget);
  virtual void RemoveAllChildren();
  // Direct children first, then (recursive) each child's subtree in order.
  virtual GUIBase* FindChild(const char* name, bool recursive);
  virtual void SetParent(GUIBase* parent) { m_pParent = parent; }
  // The requested rectangle becomes the layout and the draw rectangle.
  virtual void CommitRect();

  // Strictly inside the layout rectangle's corner and the computed size.
  bool HitTest(int32_t packed) const {
    const float dx = float(UnpackX(packed)) - m_LayoutRect.x, dy = float(UnpackY(packed)) - m_LayoutRect.y;
    return 0 < dx && dx < m_fWidth && 0 < dy && dy < m_fHeight;
  }
  void MoveChildToFront(GUIBase* child);
  static void BringToFront(GUIBase* widget);

  static int32_t PackPosition(int32_t x, int32_t y) {
    return int32_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
  }
  static int32_t UnpackX(int32_t packed) { return int16_t(uint32_t(packed) & 0xFFFF); }
  static int32_t UnpackY(int32_t packed) { return int16_t(uint32_t(packed) >> 16); }

  // The number event 14 names a widget by (pointers do not fit its 32 bits).
  int32_t GetWidgetId() const { return m_iWidgetId; }
  GUIBase* GetParent() const { return m_pParent; }
  const std::vector<GUIBase*>& GetChildren() const { return m_aChildren; }
  const std::string& GetName() const { return m_sName; }

  void SetOffset(float x, float y) { m_fOffsetX = x, m_fOffsetY = y; }
  void SetSize(float w, float h) { m_fSizeW = w, m_fSizeH = h; }
  void SetScale(float x, float y) { m_fOwnScaleX = x, m_fOwnScaleY = y; }
  void SetPivot(float x, float y) { m_fPivotX = x, m_fPivotY = y; }
  void SetAlign(uint8_t flags) { m_uAlign = flags; }
  void SetAlpha(float alpha) { m_fOwnAlpha = alpha; }
  void SetStyle(uint32_t style) { m_uStyle = style; }
  void SetEnabled(bool on) { m_bEnabled = on; }
  void SetVisible(bool on) { m_bVisible = on; }
  void SetInputIgnored(bool on) { m_bInputIgnored = on; }
  void SetUserValue(int64_t value) { m_iUserValue = value; }
  // A root's rectangles are set by its owner.
  void SetRootRect(float x, float y, float w, float h);

  float GetX() const { return m_fX; }
  float GetY() const { return m_fY; }
  float GetWidth() const { return m_fWidth; }
  float GetHeight() const { return m_fHeight; }
  float GetScaleX() const { return m_fScaleX; }
  float GetScaleY() const { return m_fScaleY; }
  float GetAlpha() const { return m_fAlpha; }
  float GetSizeW() const { return m_fSizeW; }
  float GetSizeH() const { return m_fSizeH; }
  uint32_t GetStyle() const { return m_uStyle; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsVisible() const { return m_bVisible; }
  bool IsInputIgnored() const { return m_bInputIgnored; }
  int64_t GetUserValue() const { return m_iUserValue; }
  const GUIRectF& GetLayoutRect() const { return m_LayoutRect; }
  const GUIRectF& GetDrawRect() const { return m_DrawRect; }

 protected:
  // Render's drawing of one child that is shown and not clipped away.
  virtual void RenderChild(GUIBase* child) { child->Render(); }

  int32_t m_iWidgetId;
  GUIBase* m_pParent = nullptr;
  std::vector<GUIBase*> m_aChildren;
  GUIRectF m_RequestedRect;
  GUIRectF m_LayoutRect;
  GUIRectF m_DrawRect;
  float m_fX = 0, m_fY = 0;
  float m_fWidth = 0, m_fHeight = 0;
  float m_fScaleX = 1, m_fScaleY = 1;
  float m_fAlpha = 1;
  std::string m_sName;
  float m_fOffsetX = 0, m_fOffsetY = 0;
  float m_fSizeW = 1, m_fSizeH = 1;
  float m_fOwnScaleX = 1, m_fOwnScaleY = 1;
  float m_fPivotX = 0, m_fPivotY = 0;
  uint8_t m_uAlign = 0;
  float m_fOwnAlpha = 1;
  uint32_t m_uStyle = 0;
  bool m_bEnabled = true;
  bool m_bVisible = true;
  bool m_bInputIgnored = false;
  int64_t m_iUserValue = 0;
};

}  // namespace Corvane
