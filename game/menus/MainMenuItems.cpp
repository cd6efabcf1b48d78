/*
 * Small helpers that the menu screens share for finding, changing and drawing their items and for
 * asking the engine's services. Items are checked for null and for their kind before a cast, so a
 * screen can pass on the result of a failed lookup: the setters then do nothing and the queries
 * give a plain default. Services are fetched anew on each call and may be absent. SetTextFrame and
 * ResetTextFrame belong together around text drawing.
 */
#include "game/menus/MainMenuItems.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/Renderer.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MatchNetwork.h"
#include "game/menus/MenuFonts.h"
#include "menuframework/FlashInstancer.h"

using namespace FennickFramework;

namespace Corvane {
namespace MainMenuItems {

// The static_cast relies on m_iKind alone, so the kind must match the item's real class.
FlashContainer* AsContainer(FlashItem* item) {
  return item && item->m_iKind == KIND_CONTAINER ? static_cast<FlashContainer*>(item) : nullptr;
}
FlashButton* AsButton(FlashItem* item) {
  return item && item->m_iKind == KIND_BUTTON ? static_cast<FlashButton*>(item) : nullptr;
}
void Play(FlashItem* item, int32_t anim) {
  if (FlashContainer* container = AsContainer(item)) container->PlayAnimation(anim, true);
}
// The anim, started only when another one plays.
void ShowAnim(FlashItem* item, int32_t anim) {
  // Unlike Play, this can be called every frame without starting the animation over.
  if (FlashContainer* container = AsContainer(item))
    if (container->GetAnimationIndex() != anim) container->PlayAnimation(anim, true);
}
void Caption(FlashItem* item, const char* key) {
  if (FlashButton* button = AsButton(item)) {
    button->m_sCaption = key;
    button->m_bCaptionLocalised = true;
  }
}
FlashItem* Child(FlashItem* item, const char* name) {
  // A dynamic_cast of null gives null, so a missing parent simply has no child.
  auto* instancer = dynamic_cast<FlashInstancer*>(item);
  return instancer ? instancer->FindChild(name) : nullptr;
}
void SetLabel(FlashItem* item, const char* key) {
  if (item && item->m_iKind == KIND_LABEL) {
    auto* label = static_cast<FlashLabel*>(item);
    label->m_sText = key;
    label->m_bLocalised = true;
  }
}
void UpdateItem(FlashItem* item, uint32_t dt) {
  if (item) item->Update(dt);
}
// Without a network service the answer is no, which keeps PLAY_ONLINE disabled on the main screen.
bool IsSteamReady() {
  IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get();
  return network && network->IsSteamReady();
}
Scene* CurrentScene() {
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetCurrentScene() : nullptr;
}
// 0 without a renderer, so a caller that divides by it has to check first.
float BackBufferWidth() {
  Renderer* renderer = Renderer::Get();
  return renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
}
float BackBufferHeight() {
  Renderer* renderer = Renderer::Get();
  return renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
}
// With localised set the text is a key to look up; without it the text is shown as given.
void SetText(FlashItem* item, const std::string& text, bool localised) {
  if (item && item->m_iKind == KIND_LABEL) {
    auto* label = static_cast<FlashLabel*>(item);
    label->m_sText = text;
    label->m_bLocalised = localised;
  }
}
void SetCaption(FlashItem* item, const std::string& text, bool localised) {
  if (FlashButton* button = AsButton(item)) {
    button->m_sCaption = text;
    button->m_bCaptionLocalised = localised;
  }
}
// A missing item or one that is no button counts as not disabled, so callers that need the item
// test for null themselves.
bool IsDisabled(FlashItem* item) {
  FlashButton* button = AsButton(item);
  return button && button->m_iState == BUTTON_DISABLED;
}
// Shown or hidden; asked only when it changes.
void SetShown(FlashItem* item, bool shown) {
  if (item && item->m_bVisible != shown) {
    item->m_bVisible = shown;
  }
}
// A peer connected to a host it is not.
bool IsNetworkClient() {
  // The host is ruled out explicitly, because it may also count as a connected client.
  INetworkSession* session = GetNetworkSession();
  return session && session->IsConnectedClient() && !session->IsHost();
}
void LeaveNetworkGame() {
  if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->Disconnect();
}
float FrameSeconds() {
  Application* app = Application::Get();
  // A negative time becomes 0, so clocks that add this up never run backwards; 20000 microseconds
  // give 0.02.
  return app ? float(std::max<int64_t>(0, app->GetTimeMicroseconds())) * 1e-6f : 0.0f;
}
void DrawItemQuad(FlashItem* item, BaseTexture* texture) {
  IScreenDraw* draw = GetScreenDraw();
  if (!item || !draw) return;
  const Rect& r = item->m_HitRect;
  draw->SelectShader(true);
  // Only the item's alpha is taken over, so the picture fades with the item but keeps its own
  // colours.
  draw->SetColor(1, 1, 1, item->m_Transform.color.a);
  draw->SetTexture(texture);
  DrawScreenQuad(r.x, r.y, r.width, r.height);
}
IMenuNetwork* MenuNetwork() { return ServiceSlot<IMenuNetwork>::Get(); }
bool IsOnlineGame() {
  Game* game = Game::Get();
  return game && game->GetGameType() == 1;
}
Font* LabelFont(FlashItem* item) {
  const auto* label = item && item->m_iKind == KIND_LABEL ? static_cast<FlashLabel*>(item) : nullptr;
  // Size 24 stands in for a missing item, another kind of item or a label without a positive size.
  return GetMenuFont(float(label && label->m_iSize > 0 ? label->m_iSize : 24), 0);
}
// The label's on-screen width in menu units.
float LabelWidth(FlashItem* item) {
  // The hit rectangle is in pixels: 300 wide at a scale of 0.5 gives 600 menu units. A scale that
  // is not positive counts as 1.
  const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  return item ? item->m_HitRect.width / s : 0.0f;
}
// The renderer's world matrix: menu units at the menu's scale from (x, y) in pixels.
void SetTextFrame(float x, float y) {
  // The offset is in pixels and is not scaled: at a scale of 0.5 from (100, 200), the menu point
  // (10, 20) lands on (105, 210). Call ResetTextFrame after drawing, or the frame stays in force.
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  Matrix world;
  world.m[0][0] = MenuScreenScale.x > 0.0f ? MenuScreenScale.x : 1.0f;
  world.m[1][1] = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  world.m[3][0] = x;
  world.m[3][1] = y;
  renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
}
void ResetTextFrame() {
  if (Renderer* renderer = Renderer::Get()) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
}
std::string FontText(const std::string& text) { return ToFontText(text); }
// The push-to-talk key: Control, or pad 0's left thumb button.
bool PushToTalkHeld() {
  const MenuInputState& in = CurrentMenuInput();
  // The pad's bits count only while it is connected; the key works either way.
  return (in.keys[17] & 4) != 0 || (in.padConnected && (in.padNow & 0x40u) != 0);
}

std::string LocalPlayerName() {
  // The network's name comes first, as it is the one used online. An empty one falls through to
  // the game's name, and without a game the result is empty.
  if (IMatchNetwork* network = GetMatchNetwork()) {
    std::string name = network->GetPlayerName();
    if (!name.empty()) return name;
  }
  Game* game = Game::Get();
  return game ? game->GetPlayerName() : std::string();
}

}  // namespace MainMenuItems
}  // namespace Corvane
