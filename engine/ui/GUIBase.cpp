#include "engine/ui/GUIBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/ui/GUIScissor.h"

namespace Corvane {

namespace {

std::atomic<int32_t> s_iNextWidgetId{1};

// The walks' copies of child lists share one stack per thread: a walk copies
// its list onto the top and drops it at its end, so once the stack has grown
// to the deepest walk's size a frame's walks allocate nothing.
thread_local std::vector<GUIBase*> t_aWalkCopies;

class ChildCopy {
 public:
  explicit ChildCopy(const std::vector<GUIBase*>& children)
      : m_Stack(t_aWalkCopies), m_uStart(m_Stack.size()), m_uCount(children.size()) {
    m_Stack.insert(m_Stack.end(), children.begin(), children.end());
  }
  ~ChildCopy() { m_Stack.resize(m_uStart); }
  ChildCopy(const ChildCopy&) = delete;
  ChildCopy& operator=(const ChildCopy&) = delete;

  size_t Size() const { return m_uCount; }
  // Read by index: nested walks may grow the stack and move it.
  GUIBase* operator[](size_t i) const { return m_Stack[m_uStart + i]; }

 private:
  std::vector<GUIBase*>& m_Stack;
  size_t m_uStart;
  size_t m_uCount;
};

}  // namespace

GUIBase::GUIBase(const char* name) : m_iWidgetId(s_iNextWidgetId.fetch_add(1)), m_sName(name ? name : "") {}

GUIBase::~GUIBase() {
  if (m_pParent) m_pParent->RemoveChild(this);
  const std::vector<GUIBase*> children = m_aChildren;
  for (GUIBase* child : children) delete child;
}

void GUIBase::SetRootRect(float x, float y, float w, float h) {
  m_RequestedRect = {x, y, w, h};
  m_LayoutRect = m_RequestedRect;
  m_DrawRect = m_RequestedRect;
}

void GUIBase::CommitRect() {
  m_LayoutRect = m_RequestedRect;
  m_DrawRect = m_RequestedRect;
}

void GUIBase::Update() {
  if (GUIBase* parent = m_pParent) {
    m_fAlpha = parent->m_fAlpha * m_fOwnAlpha;
    m_fScaleX = m_fOwnScaleX * parent->m_fScaleX;
    m_fScaleY = m_fOwnScaleY * parent->m_fScaleY;
    m_fWidth = m_fSizeW * m_fScaleX;
    m_fHeight = m_fSizeH * m_fScaleY;
    const GUIRectF& frame = parent->m_LayoutRect;
    float anchorX = frame.x, anchorY = frame.y;
    if (m_uAlign & ALIGN_CENTER_X)
      anchorX += frame.w * 0.5f;
    else if (m_uAlign & ALIGN_RIGHT)
      anchorX += frame.w;
    if (m_uAlign & ALIGN_CENTER_Y)
      anchorY += frame.h * 0.5f;
    else if (m_uAlign & ALIGN_BOTTOM)
      anchorY += frame.h;
    m_fX = m_fOffsetX * m_fScaleX + anchorX - m_fWidth * m_fPivotX;
    m_fY = m_fOffsetY * m_fScaleY + anchorY - m_fHeight * m_fPivotY;
    m_RequestedRect = {m_fX, m_fY, m_fWidth, m_fHeight};
    CommitRect();
  } else {
    m_fX = m_fOffsetX;
    m_fY = m_fOffsetY;
    m_fWidth = m_fSizeW * m_fOwnScaleX;
    m_fHeight = m_fSizeH * m_fOwnScaleY;
    m_fScaleX = m_fOwnScaleX;
    m_fScaleY = m_fOwnScaleY;
    m_fAlpha = m_fOwnAlpha;
  }
  if (m_aChildren.empty()) return;
  // Over a copy: a child may change the tree while it is updated.
  const ChildCopy children(m_aChildren);
  for (size_t i = 0; i < children.Size(); ++i) children[i]->Update();
}

void GUIBase::Render() {
  const GUIScissor saved = GUIScissor::Get();
  // A leaf that neither clips nor finds a scissor on has nothing to set or walk.
  if (m_aChildren.empty() && !(m_uStyle & STYLE_CLIP) && !saved.bOn) return;
  GUIScissor current = saved;
  if (m_uStyle & STYLE_CLIP) {
    const int32_t clip[4] = {int32_t(m_DrawRect.x), int32_t(m_DrawRect.y), int32_t(m_DrawRect.x + m_DrawRect.w),
                             int32_t(m_DrawRect.y + m_DrawRect.h)};
    GUIScissor::Set(clip);
    current = GUIScissor::Get();
  }
  const float left = float(uint32_t(current.aRect[0])), top = float(uint32_t(current.aRect[1]));
  const float right = float(uint32_t(current.aRect[2])), bottom = float(uint32_t(current.aRect[3]));
  // Over a copy: a child may change the tree while it renders.
  const ChildCopy children(m_aChildren);
  for (size_t i = 0; i < children.Size(); ++i) {
    GUIBase* child = children[i];
    if (current.bOn && (child->m_fX > right || child->m_fX + child->m_fWidth < left || child->m_fY > bottom ||
                        child->m_fY + child->m_fHeight < top))
      continue;
    if (child->m_bVisible) RenderChild(child);
  }
  GUIScissor::Restore(saved);
}

int32_t GUIBase::OnInput(int32_t event, int32_t a, int32_t b) {
  const ChildCopy children(m_aChildren);
  for (size_t i = children.Size(); i-- > 0;)
    if (const int32_t answer = children[i]->OnInput(event, a, b)) return answer;
  return 0;
}

void GUIBase::AddChild(GUIBase* widget) {
  if (!widget || widget == this) return;
  // A widget has one parent: taken from the old one (or moved to the end here).
  if (GUIBase* old = widget->m_pParent) old->RemoveChild(widget);
  m_aChildren.push_back(widget);
  widget->SetParent(this);
}

void GUIBase::RemoveChild(GUIBase* widget) {
  auto it = std::find(m_aChildren.begin(), m_aChildren.end(), widget);
  if (it == m_aChildren.end()) return;
  widget->SetParent(nullptr);
  m_aChildren.erase(it);
}

void GUIBase::RemoveAllChildren() {
  for (GUIBase* child : m_aChildren) child->SetParent(nullptr);
  m_aChildren.clear();
}

GUIBase* GUIBase::FindChild(const char* name, bool recursive) {
  if (!name) return nullptr;
  for (GUIBase* child : m_aChildren)
    if (child->m_sName == name) return child;
  if (recursive)
    for (GUIBase* child : m_aChildren)
      if (GUIBase* found = child->FindChild(name, true)) return found;
  return nullptr;
}

void GUIBase::MoveChildToFront(GUIBase* child) {
  if (std::find(m_aChildren.begin(), m_aChildren.end(), child) == m_aChildren.end()) return;
  RemoveChild(child);
  AddChild(child);
}

void GUIBase::BringToFront(GUIBase* widget) {
  for (GUIBase* node = widget; node && node->m_pParent; node = node->m_pParent) node->m_pParent->MoveChildToFront(node);
}

}  // namespace Corvane
