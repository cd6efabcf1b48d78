/*
 * Builds items out of named child items and takes them from file data to live menus. AddInstance
 * records a child's item index, Resolve turns indexes into pointers to the sprite's objects, and
 * Clone makes a copy with children of its own. On each frame Update runs the clocks and reports
 * ends and moves through Send, while Draw refreshes the transform and hit rectangle of containers
 * and sliders. A clone's children must be copied before its anims, because copied key frames look
 * their items up by instance name.
 */
#include "menuframework/FlashInstancer.h"

#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"

namespace FennickFramework {

// Defined in FlashItem.cpp and declared here by hand, so both signatures must stay the same or the
// link fails.
Rect ItemHitRect(SpriteBatch& batch, const Rect& bounds);

// ---------------------------------------------------------------- Instance

Instance::~Instance() {
  // Items that came from the sprite are not owned and outlive the instance.
  if (owned && item) item->Delete();
}

Instance* Instance::Copy() const {
  auto* copy = new Instance();
  copy->kind = kind;
  copy->name = name;
  copy->itemIndex = itemIndex;
  // Set even for a null item; the destructor tests both. The instance name replaces whatever name
  // the cloned item carried.
  copy->owned = true;
  if (item) {
    copy->item = item->Clone();
    copy->item->m_sName = name;
  }
  return copy;
}

// ---------------------------------------------------------------- FlashInstancer

FlashInstancer::~FlashInstancer() {
  for (Instance* instance : m_aInstances) delete instance;
}

// Appends, so the target is expected to start without instances. Order is kept, and child indexes
// mean the same in the copy.
void FlashInstancer::CopyInstancesFrom(const FlashInstancer& source) {
  for (const Instance* instance : source.m_aInstances) m_aInstances.push_back(instance->Copy());
}

// The new instance does not own the item; item may be null until Resolve fills it from itemIndex.
void FlashInstancer::AddInstance(int32_t kind, const std::string& name, FlashItem* item, int32_t itemIndex) {
  auto* instance = new Instance();
  instance->kind = kind;
  instance->name = name;
  instance->item = item;
  instance->itemIndex = itemIndex;
  m_aInstances.push_back(instance);
}

FlashItem* FlashInstancer::GetChildAt(int32_t index) const {
  return index >= 0 && index < int32_t(m_aInstances.size()) ? m_aInstances[size_t(index)]->item : nullptr;
}

// With duplicate names the first instance wins. The result is also null when the name is known but
// its item is not resolved yet.
FlashItem* FlashInstancer::FindChild(const std::string& name) const {
  for (const Instance* instance : m_aInstances)
    if (instance->name == name) return instance->item;
  return nullptr;
}

// A missing child answers 0, the same as a child whose OnMessage returns 0.
int32_t FlashInstancer::SendToChild(const std::string& name, int32_t code, int32_t value, void* data) {
  FlashItem* child = FindChild(name);
  return child ? child->OnMessage(code, value, data) : 0;
}

// The children report straight to the same listener, not to this item. FlashSwitch overrides this
// to hear its children itself.
void FlashInstancer::SetListener(MenuDelegate* listener) {
  m_pListener = listener;
  for (Instance* instance : m_aInstances)
    if (instance->item) instance->item->SetListener(listener);
}

void FlashInstancer::Update(uint32_t& dt) {
  for (Instance* instance : m_aInstances)
    if (instance->item) instance->item->Update(dt);
}

void FlashInstancer::Draw(SpriteBatch* batch, const DisplayTransform& transform) {
  for (Instance* instance : m_aInstances)
    if (instance->item) instance->item->Draw(batch, transform);
}

// Replaces the item pointers without deleting the old ones, so it suits instances that do not own
// their items. A null sprite clears them.
void FlashInstancer::Resolve(SpriteFL2* sprite) {
  for (Instance* instance : m_aInstances) {
    instance->item = sprite ? sprite->GetItem(instance->itemIndex) : nullptr;
    if (instance->item) instance->item->m_sName = instance->name;
  }
}

// ---------------------------------------------------------------- FlashContainer

FlashContainer::~FlashContainer() {
  // Runs before the base destructor frees the children. That order works because an anim's
  // destructor does not touch the items its key frames point to.
  if (m_bOwnsAnims)
    for (AnimFL2* anim : m_aAnims) delete anim;
}

void FlashContainer::Resolve(SpriteFL2* sprite) {
  FlashInstancer::Resolve(sprite);
  m_aAnims.clear();
  // Missing anims stay as null entries, so positions in m_aAnims still match those in
  // m_aFileAnimIndexes.
  for (int32_t index : m_aFileAnimIndexes) m_aAnims.push_back(sprite ? sprite->GetAnim(index) : nullptr);
}

// An index out of range changes nothing, yet the message is still sent. Without restart, an anim
// that is already playing carries on from its current time.
int32_t FlashContainer::PlayAnimation(int32_t n, bool restart) {
  if (n >= 0 && n < int32_t(m_aAnims.size())) {
    m_iAnimIndex = n;
    m_Player.Assign(m_aAnims[size_t(n)]);
    if (restart) m_Player.Restart();
    // A null anim leaves the old bounds in place.
    if (AnimFL2* anim = m_aAnims[size_t(n)]) m_Bounds = m_HitRect = anim->m_Bounds;
  }
  return Send(MSG_ANIM_PLAYED, 0, nullptr);
}

void FlashContainer::Draw(SpriteBatch* batch, const DisplayTransform& parent) {
  // The transforms are indexed below, entry 0 being the fallback, so an empty list cannot be
  // drawn.
  if (m_aTransforms.empty()) return;
  SpriteBatch& stacks = *SpriteBatch::GetInstance();
  // The colour goes into a state of the container's own, popped with its matrix.
  stacks.PushState();
  if (stacks.Matrices().Push()) {
    stacks.ApplyTransform(parent, true);
    // Each anim may have its own transform; an anim index beyond the list uses the first one.
    const size_t index = m_iAnimIndex >= 0 && size_t(m_iAnimIndex) < m_aTransforms.size() ? size_t(m_iAnimIndex) : 0;
    stacks.ApplyTransform(m_aTransforms[index], true);
    m_Transform = stacks.GetCurrentTransform();
    m_HitRect = ItemHitRect(stacks, m_Bounds);
    // Tested this late so that a hidden container still gets its transform and hit rectangle.
    // Children are drawn as the anim's key frame children, not through FlashInstancer::Draw.
    if (m_bVisible) m_Player.Draw(batch, DisplayTransform());
    stacks.Matrices().Pop();
  }
  stacks.PopState();
}

void FlashContainer::Update(uint32_t& dt) {
  FlashInstancer::Update(dt);
  // Compared with the state after the update, so the end is reported once and not on each later
  // frame.
  const bool wasFinished = m_Player.state == AnimPlayer::FINISHED;
  m_Player.Update(dt);
  if (!wasFinished && m_Player.state == AnimPlayer::FINISHED) Send(MSG_ANIM_FINISHED, 0, nullptr);
}

FlashItem* FlashContainer::Clone() const {
  auto* copy = new FlashContainer();
  copy->m_sName = m_sName;
  copy->m_pListener = m_pListener;
  copy->m_HitRect = m_HitRect;
  copy->m_Bounds = m_Bounds;
  copy->m_aRects = m_aRects;
  copy->m_aTransforms = m_aTransforms;
  copy->m_iItemIndex = m_iItemIndex;
  copy->m_bVisible = m_bVisible;
  copy->m_bOwnsAnims = true;
  // Children first: the anim copies below find their items through the copy's FindChild.
  copy->CopyInstancesFrom(*this);
  for (const AnimFL2* anim : m_aAnims) copy->m_aAnims.push_back(anim ? anim->Clone(copy) : nullptr);
  // Needs the copied anims, so it comes last. It sets the bounds to the first anim's and sends
  // MSG_ANIM_PLAYED while the clone is still being made.
  copy->PlayAnimation(0, true);
  return copy;
}

// ---------------------------------------------------------------- FlashSlider

FlashSlider::~FlashSlider() {
  if (m_bOwnsTrack) delete m_pTrackAnim;
}

void FlashSlider::Resolve(SpriteFL2* sprite) {
  FlashInstancer::Resolve(sprite);
  m_pTrackAnim = sprite ? sprite->GetAnim(m_iTrackAnimIndex) : nullptr;
  m_Track.Assign(m_pTrackAnim);
  // Assign starts the player, but the track's time stands for the slider's position, so the clock
  // must not run.
  m_Track.state = AnimPlayer::PAUSED;
  // A rectangle from the file has the slider's offset taken out, since Draw applies that transform
  // again. At scale 1 with pivot 10 and position 40, x 100 becomes 50. An empty one takes the
  // track's bounds.
  if (!m_Track.anim || !m_Bounds.IsEmpty()) {
    const DisplayTransform& t = m_SliderTransform;
    m_Bounds.x -= t.scale.x * t.pivot.x + t.position.x;
    m_Bounds.y -= t.scale.y * t.pivot.y + t.position.y;
  } else {
    m_Bounds = m_Track.anim->m_Bounds;
  }
}

// Moves the track time toward m_fValue of the track's length, a sixth of the gap per call whatever
// dt is. With length 120 and value 0.5 the target is 60, and the time goes 0, 10, 18, 25. Once the
// gap is within a tenth of the length, here 12, it jumps to the target.
void FlashSlider::Update(uint32_t&) {
  const float length = m_Track.anim ? float(m_Track.anim->m_uLength) : 0.0f;
  m_uLastTime = m_Track.time;
  const float target = m_fValue * length;
  const float gap = target - float(m_Track.time);
  if (gap > length * 0.1f || gap < -(length * 0.1f)) {
    m_Track.time = uint32_t(int64_t(m_Track.time) + int64_t(gap * 0.16666667f));
    float position = length > 0.0f ? float(m_Track.time) / length : 0.0f;
    // position is a local, so a listener may read it only during the call.
    Send(MSG_SLIDER_MOVED, 0, &position);
  } else {
    m_Track.time = uint32_t(int64_t(target));
  }
  // Settled is sent once after a move, on the first update that leaves the time unchanged;
  // m_bMoved arms it again.
  if (m_Track.time == m_uLastTime && m_bMoved) {
    float position = length > 0.0f ? float(m_Track.time) / length : 0.0f;
    Send(MSG_SLIDER_SETTLED, 0, &position);
    m_bMoved = false;
  }
  if (m_Track.time != m_uLastTime) m_bMoved = true;
}

void FlashSlider::Draw(SpriteBatch* batch, const DisplayTransform& parent) {
  if (!batch) return;
  SpriteBatch& stacks = *SpriteBatch::GetInstance();
  // Pushed before the transforms go on, so that they leave the stack with the Pop below.
  if (!stacks.Matrices().Push()) return;
  stacks.ApplyTransform(parent, true);
  stacks.ApplyTransform(m_SliderTransform, true);
  m_Transform = stacks.GetCurrentTransform();
  m_HitRect = ItemHitRect(stacks, m_Bounds);
  m_Track.Draw(batch, DisplayTransform());
  stacks.Matrices().Pop();
}

FlashItem* FlashSlider::Clone() const {
  auto* copy = new FlashSlider();
  copy->m_sName = m_sName;
  copy->CopyInstancesFrom(*this);
  copy->m_Bounds = m_Bounds;
  copy->m_iItemIndex = m_iItemIndex;
  copy->m_iTrackAnimIndex = m_iTrackAnimIndex;
  copy->m_pTrackAnim = m_pTrackAnim ? m_pTrackAnim->Clone(copy) : nullptr;
  copy->m_bOwnsTrack = true;
  // The player must point at the copy's own track, which the copy deletes, and Assign sets it
  // playing, hence the pause after it.
  copy->m_Track.Assign(copy->m_pTrackAnim);
  copy->m_Track.time = 0;
  copy->m_Track.state = AnimPlayer::PAUSED;
  copy->m_fValue = 0.0f;
  copy->m_uLastTime = 0;
  // Makes the first update that finds the track at rest send MSG_SLIDER_SETTLED, even if the
  // slider never moved.
  copy->m_bMoved = true;
  copy->FlashInstancer::SetListener(copy);
  return copy;
}

// ---------------------------------------------------------------- FlashSwitch

void FlashSwitch::SetListener(MenuDelegate* listener) {
  for (Instance* instance : m_aInstances)
    if (instance->item) instance->item->SetListener(this);
  m_pListener = listener;
}

void FlashSwitch::Update(uint32_t& dt) {
  // Only the shown child's clock runs; the others stand still until selected.
  if (m_pCurrent) m_pCurrent->Update(dt);
}

void FlashSwitch::Draw(SpriteBatch* batch, const DisplayTransform& parent) {
  if (m_pCurrent) m_pCurrent->Draw(batch, parent);
}

// An index outside the list wraps to 0: with three children, going on from 2 asks for 3 and shows
// 0.
void FlashSwitch::Select(int32_t index) {
  if (m_aInstances.empty()) {
    m_pCurrent = nullptr;
    m_iCurrentIndex = 0;
    return;
  }
  if (index < 0 || index >= int32_t(m_aInstances.size())) index = 0;
  bool hide = false, show = true;
  // The old child is hidden before the new one is shown, so selecting the current child again
  // leaves it visible. The flag changes only where SetVisible returns true.
  if (m_pCurrent && m_pCurrent->SetVisible(hide)) m_pCurrent->m_bVisible = false;
  m_pCurrent = m_aInstances[size_t(index)]->item;
  if (m_pCurrent && m_pCurrent->SetVisible(show)) m_pCurrent->m_bVisible = true;
  m_iCurrentIndex = index;
}

int32_t FlashSwitch::OnEvent(FlashItem* sender, int32_t code, int32_t, void*) {
  // Only the shown child may advance the switch, and a null sender must not match a null current
  // child.
  if (sender == m_pCurrent && sender && code == MSG_SWITCH_NEXT) {
    Select(m_iCurrentIndex + 1);
    Send(MSG_SWITCH_CHANGED, 0, nullptr);
  }
  return 0;
}

void FlashSwitch::Resolve(SpriteFL2* sprite) {
  FlashInstancer::Resolve(sprite);
  if (m_Player.anim && m_Bounds.IsEmpty()) m_Bounds = m_Player.anim->m_Bounds;
  Select(0);
}

FlashItem* FlashSwitch::Clone() const {
  auto* copy = new FlashSwitch();
  copy->m_sName = m_sName;
  copy->CopyInstancesFrom(*this);
  copy->m_Bounds = m_Bounds;
  copy->m_iItemIndex = m_iItemIndex;
  // The cloned children must report to the copy, or their clicks would not advance it.
  for (Instance* instance : copy->m_aInstances)
    if (instance->item) instance->item->SetListener(copy);
  // Looks the child up by index in the copy's own list; m_pCurrent of the original points at the
  // original's child.
  copy->Select(m_iCurrentIndex);
  return copy;
}

}  // namespace FennickFramework
