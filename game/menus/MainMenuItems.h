// The main menu's sprite items and the small helpers its screens share
// (flash items, labels, the back buffer, the network and the text frame).
#pragma once
#include <cstdint>
#include <string>

namespace FennickFramework {
class FlashButton;
class FlashContainer;
class FlashItem;
}  // namespace FennickFramework

namespace Corvane {

class BaseTexture;
class Font;
class IMenuNetwork;
class Scene;

namespace MainMenuItems {

// Sprite items of the screens and the pop-ups.
enum : int32_t {
  ITEM_LEVEL0 = 0,
  ITEM_LEVEL1 = 1,
  ITEM_LEVEL2 = 2,
  ITEM_CAMPAIGN = 3,
  ITEM_LOBBY = 4,
  ITEM_SERVERS = 5,
  ITEM_MISSION_END = 6,
  ITEM_OPTIONS = 7,
  ITEM_POPUP_TWO = 10,
  ITEM_POPUP_ONE = 11,
};

FennickFramework::FlashContainer* AsContainer(FennickFramework::FlashItem* item);
FennickFramework::FlashButton* AsButton(FennickFramework::FlashItem* item);
void Play(FennickFramework::FlashItem* item, int32_t anim);
// The anim, started only when another one plays.
void ShowAnim(FennickFramework::FlashItem* item, int32_t anim);
void Caption(FennickFramework::FlashItem* item, const char* key);
FennickFramework::FlashItem* Child(FennickFramework::FlashItem* item, const char* name);
void SetLabel(FennickFramework::FlashItem* item, const char* key);
void UpdateItem(FennickFramework::FlashItem* item, uint32_t dt);
bool IsSteamReady();
Scene* CurrentScene();
float BackBufferWidth();
float BackBufferHeight();
void SetText(FennickFramework::FlashItem* item, const std::string& text, bool localised);
void SetCaption(FennickFramework::FlashItem* item, const std::string& text, bool localised);
bool IsDisabled(FennickFramework::FlashItem* item);
// Shown or hidden; asked only when it changes.
void SetShown(FennickFramework::FlashItem* item, bool shown);
// A peer connected to a host it is not.
bool IsNetworkClient();
void LeaveNetworkGame();
float FrameSeconds();
void DrawItemQuad(FennickFramework::FlashItem* item, BaseTexture* texture);
IMenuNetwork* MenuNetwork();
bool IsOnlineGame();
Font* LabelFont(FennickFramework::FlashItem* item);
// The label's on-screen width in menu units.
float LabelWidth(FennickFramework::FlashItem* item);
// The renderer's world matrix: menu units at the menu's scale from (x, y) in pixels.
void SetTextFrame(float x, float y);
void ResetTextFrame();
std::string FontText(const std::string& text);
// The push-to-talk key: Control, or pad 0's left thumb button.
bool PushToTalkHeld();
// The local player's name: the online one while the network has one, else the game's.
std::string LocalPlayerName();

}  // namespace MainMenuItems
}  // namespace Corvane
