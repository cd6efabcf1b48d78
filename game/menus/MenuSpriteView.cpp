/*
 * Shows one sprite item as a GUI widget and turns raw mouse events into button states and click
 * counts. The constructor builds the item and starts its in-anim; Update then advances it and
 * cycles the anims, while Render places it by the widget's rectangle. Input finds buttons by
 * walking the item tree afresh, so no button list has to be kept in step. Without an item the
 * widget still works as a plain GUIBase.
 */
#include "game/menus/MenuSpriteView.h"

#include <cstdlib>

#include "engine/foundation/Log.h"
#include "engine/resources/ResourceClock.h"
#include "game/menus/MenuFrameworkHost.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"

using namespace Corvane;
using namespace FennickFramework;

MenuSpriteView::MenuSpriteView(const char* name, const std::string& spriteName, int32_t item) : GUIBase(name) {
  MenuFrameworkHost::ReleaseBatchAtExit();
  auto* sprite = dynamic_cast<SpriteFL2*>(GetResource(GetResourceMap(), "SPRITEFL2", spriteName));
  // A missing sprite, or one of another type, leaves m_pItem null; the other methods test for
  // that, so the widget stays usable but empty.
  if (!sprite) return;
  m_pItem.reset(sprite->InstantiateItem(item));
  if (!m_pItem) {
    CV_LOG(LOG_ERROR, "MenuSpriteView->ERROR: %s", "%s has no item %d", spriteName.c_str(), item);
    return;
  }
  m_pItem->SetListener(this);
  // Captions are the buttons' names, looked up in MenuTexts.
  ForEachButton([](FlashButton* button) {
    button->m_sCaption = button->m_sName;
    button->m_bCaptionLocalised = true;
  });
  // Update's cycle starts from anim 0. An item that is not a container has no anims to cycle and
  // is just updated and drawn.
  if (auto* container = dynamic_cast<FlashContainer*>(m_pItem.get())) container->PlayAnimation(0, true);
}

MenuSpriteView::~MenuSpriteView() = default;

// "gui/Menu#2" gives sprite "gui/Menu" and item 2. Null or empty text takes the main menu, and a
// '#' without digits after it gives item 0, as atoi does.
GUIBase* MenuSpriteView::Make(const char* name, const char* text) {
  std::string sprite = text && *text ? text : "gui/Flash/MainMenu";
  int32_t item = 0;
  if (const size_t hash = sprite.find('#'); hash != std::string::npos) {
    item = std::atoi(sprite.c_str() + hash + 1);
    sprite.resize(hash);
  }
  return new MenuSpriteView(name, sprite, item);
}

// Depth first, each item before its children and children in index order. The walk is a
// std::function because it has to call itself, and null children are skipped.
void MenuSpriteView::ForEachButton(const std::function<void(FlashButton*)>& visit) const {
  std::function<void(FlashItem*)> walk = [&](FlashItem* item) {
    if (auto* button = dynamic_cast<FlashButton*>(item)) visit(button);
    if (auto* instancer = dynamic_cast<FlashInstancer*>(item))
      for (int32_t i = 0; i < instancer->GetChildCount(); ++i)
        if (FlashItem* child = instancer->GetChildAt(i)) walk(child);
  };
  if (m_pItem) walk(m_pItem.get());
}

// The walk does not stop at the first hit, so where buttons overlap the last one visited wins.
// Hidden and disabled buttons cannot be hit.
FlashButton* MenuSpriteView::ButtonAt(float x, float y) const {
  FlashButton* hit = nullptr;
  ForEachButton([&](FlashButton* button) {
    if (button->m_bVisible && button->m_iState != BUTTON_DISABLED && button->m_HitRect.Contains(x, y)) hit = button;
  });
  return hit;
}

// Uses find because operator[] would add an entry for each name asked about; a button not clicked
// yet gives 0.
int32_t MenuSpriteView::GetClicks(const std::string& button) const {
  const auto found = m_Clicks.find(button);
  return found == m_Clicks.end() ? 0 : found->second;
}

void MenuSpriteView::Update() {
  GUIBase::Update();
  if (!m_pItem) return;
  const float seconds = GetResourceClock()->GetFrameSeconds();
  // The item takes whole milliseconds, so a frame of 0.0167 s reaches it as 16; the idle time
  // below adds up the unrounded seconds.
  uint32_t dt = uint32_t(seconds * 1000.0f);
  m_pItem->Update(dt);
  // In, idle for a while, out, and in again.
  if (auto* container = dynamic_cast<FlashContainer*>(m_pItem.get())) {
    // Read once after the item's update, so a frame makes at most one change of anim. The idle
    // time is reset on entering anim 1, or the next round would leave it at once.
    const int32_t anim = container->GetAnimationIndex();
    if (anim == 1) m_fIdle += seconds;
    if (anim == 0 && container->IsAnimationFinished()) {
      m_fIdle = 0.0f;
      container->PlayAnimation(1, true);
    } else if (anim == 1 && m_fIdle >= IDLE_SECONDS) {
      container->PlayAnimation(2, true);
    } else if (anim == 2 && container->IsAnimationFinished()) {
      container->PlayAnimation(0, true);
    }
  }
}

void MenuSpriteView::Render() {
  if (m_pItem) {
    const GUIRectF& rect = GetLayoutRect();
    DisplayTransform place;
    place.position.x = rect.x;
    place.position.y = rect.y;
    // Menu units are 1920 wide: the widget's width, else its parent's.
    float width = rect.w;
    if (width <= 0.0f && GetParent()) width = GetParent()->GetLayoutRect().w;
    // One scale serves both axes, so the widget's height has no effect: a width of 960 draws at
    // 0.5, and with no usable width the scale is 1.
    place.scale.x = place.scale.y = width > 0.0f ? width / 1920.0f : 1.0f;
    SpriteBatch* batch = SpriteBatch::GetInstance();
    m_pItem->Draw(batch, place);
    // Flushed before the base class renders, so the item's queued sprites do not end up over what
    // the base draws.
    batch->Flush();
  }
  GUIBase::Render();
}

// For the mouse events b packs the cursor's x and y, and a is the button, 0 being the one that
// clicks. Returning 1 ends the handling here; the rest goes on to GUIBase.
int32_t MenuSpriteView::OnInput(int32_t event, int32_t a, int32_t b) {
  if (!m_pItem) return GUIBase::OnInput(event, a, b);
  const float x = float(UnpackX(b)), y = float(UnpackY(b));
  FlashButton* over = ButtonAt(x, y);
  switch (event) {
    case EVENT_MOUSE_MOVE:
      // Only normal and highlighted buttons change here, so a pressed button keeps its look while
      // the cursor is dragged off it.
      ForEachButton([&](FlashButton* button) {
        if (button == over && button->m_iState == BUTTON_NORMAL) button->SetStateTo(BUTTON_HIGHLIGHTED);
        if (button != over && button->m_iState == BUTTON_HIGHLIGHTED) button->SetStateTo(BUTTON_NORMAL);
      });
      break;
    case EVENT_MOUSE_DOWN:
      if (a == 0 && over) {
        // Points into m_pItem's tree and is not owned; it is remembered so that the release can be
        // matched to the press.
        m_pPressed = over;
        over->SetStateTo(BUTTON_PRESSED);
        return 1;
      }
      break;
    case EVENT_MOUSE_UP:
      // A release counts as a click only over the button that took the press. Without a remembered
      // press it goes on to GUIBase.
      if (a == 0 && m_pPressed) {
        FlashButton* pressed = m_pPressed;
        m_pPressed = nullptr;
        if (pressed == over) {
          ++m_Clicks[pressed->m_sName];
          CV_LOG(LOG_INFO, "MenuSpriteView->Info: %s", "%s clicked", pressed->m_sName.c_str());
        } else {
          // Released outside: the button lets go.
          pressed->SetStateTo(BUTTON_NORMAL);
        }
        return 1;
      }
      break;
    default: break;
  }
  return GUIBase::OnInput(event, a, b);
}

// Button state messages are only counted, for GetStateMessages; clicks are counted in OnInput.
int32_t MenuSpriteView::OnEvent(FlashItem* sender, int32_t code, int32_t value, void* data) {
  if (code == MSG_BUTTON_STATE) ++m_iStateMessages;
  return 0;
}
