// Instancers: items made of named child items. Containers (screens and
// panels with their in, idle and out anims), sliders and switches.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "menuframework/FlashItem.h"

namespace FennickFramework {

// One named slot of an instancer. The slot belongs to the instancer, while the item in it may
// belong to the sprite.
struct Instance {
  int32_t kind = 0;
  std::string name;
  FlashItem* item = nullptr;
  // Handed to SpriteFL2::GetItem by Resolve to fill item.
  int32_t itemIndex = -1;
  // True for slots made by Copy, whose item is deleted with the slot.
  bool owned = false;

  Instance() = default;
  // A plain copy would share an owned item, and both destructors would delete it.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();
  // A copy for a clone: the item cloned and named.
  Instance* Copy() const;
};

// Keeps the children and passes listener, clock and drawing on to them in list order. Subclasses
// decide which of these reach which child.
class FlashInstancer : public FlashItem {
 public:
  explicit FlashInstancer(int32_t kind) : FlashItem(kind) {}
  ~FlashInstancer() override;

  void SetListener(MenuDelegate* listener) override;
  void Update(uint32_t& dt) override;
  void Draw(SpriteBatch* batch, const DisplayTransform& transform) override;
  void Resolve(SpriteFL2* sprite) override;

  virtual void AddInstance(int32_t kind, const std::string& name, FlashItem* item, int32_t itemIndex);
  virtual FlashItem* GetChildAt(int32_t index) const;
  virtual FlashItem* FindChild(const std::string& name) const;
  virtual int32_t SendToChild(const std::string& name, int32_t code, int32_t value, void* data);
  virtual int32_t GetChildCount() const { return int32_t(m_aInstances.size()); }

  // Freed by the destructor, so a clone must fill its list through CopyInstancesFrom and not copy
  // the pointers.
  std::vector<Instance*> m_aInstances;

 protected:
  void CopyInstancesFrom(const FlashInstancer& source);
};

// Shows one anim at a time; its children appear where that anim's key frames place them.
class FlashContainer : public FlashInstancer {
 public:
  FlashContainer() : FlashInstancer(KIND_CONTAINER) {}
  ~FlashContainer() override;

  void Draw(SpriteBatch* batch, const DisplayTransform& parent) override;
  void Update(uint32_t& dt) override;
  FlashItem* Clone() const override;
  void Resolve(SpriteFL2* sprite) override;
  int32_t PlayAnimation(int32_t n, bool restart);
  int32_t GetAnimationIndex() const { return m_iAnimIndex; }

  std::vector<Rect> m_aRects;
  std::vector<AnimFL2*> m_aAnims;
  // Sprite anim indexes, read by Resolve; a clone copies the resolved anims instead.
  std::vector<int32_t> m_aFileAnimIndexes;
  // Picked by m_iAnimIndex in Draw. An empty list means nothing is drawn.
  std::vector<DisplayTransform> m_aTransforms;
  // Set on clones, whose anims are copies they must delete.
  bool m_bOwnsAnims = false;
  int32_t m_iAnimIndex = 0;
};

// Shows a value as a point in time on a paused track anim.
class FlashSlider : public FlashInstancer, public MenuDelegate {
 public:
  FlashSlider() : FlashInstancer(KIND_SLIDER) {}
  ~FlashSlider() override;

  void Draw(SpriteBatch* batch, const DisplayTransform& parent) override;
  void Update(uint32_t& dt) override;
  FlashItem* Clone() const override;
  void Resolve(SpriteFL2* sprite) override;
  int32_t OnEvent(FlashItem* sender, int32_t code, int32_t value, void* data) override { return 0; }

  AnimPlayer m_Track;
  AnimFL2* m_pTrackAnim = nullptr;  // owned by clones
  int32_t m_iTrackAnimIndex = -1;
  DisplayTransform m_SliderTransform;
  // The wanted position as a share of the track's length, 0 to 1; Update lets the track follow it.
  float m_fValue = 0.0f;
  uint32_t m_uLastTime = 0;
  // True while a move has not been reported as settled.
  bool m_bMoved = false;
  bool m_bOwnsTrack = false;
};

// Shows one child at a time and steps to the next when that child asks for it.
class FlashSwitch : public FlashInstancer, public MenuDelegate {
 public:
  FlashSwitch() : FlashInstancer(KIND_SWITCH) {}

  void SetListener(MenuDelegate* listener) override;
  void Update(uint32_t& dt) override;
  void Draw(SpriteBatch* batch, const DisplayTransform& parent) override;
  FlashItem* Clone() const override;
  void Resolve(SpriteFL2* sprite) override;
  void Select(int32_t index);
  int32_t OnEvent(FlashItem* sender, int32_t code, int32_t value, void* data) override;

  // Points into m_aInstances and is not owned; null when there are no children or the chosen one
  // has no item.
  FlashItem* m_pCurrent = nullptr;
  int32_t m_iCurrentIndex = 0;
};

}  // namespace FennickFramework
