// What the game object asks of the menus, which live above it.
//
// Every game library above game/app (menus, effects, characters, weapons, AI,
// map objects, objectives) is reached the same way: a small interface in its
// own header here, held in a ServiceSlot, implemented by that library and
// installed at start-up by the composition root (wyx/Registration.cpp). While
// none is installed the game goes on without that library. game/app never
// includes a higher library.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/ServiceSlot.h"
#include "game/app/MapList.h"

namespace Corvane {
class Font;
}

class IGameMenus {
 public:
  virtual ~IGameMenus() = default;
  // Makes the game's screens (the game starts with its match flow) and lets them go.
  virtual void CreateScreens() = 0;
  virtual void DestroyScreens() = 0;
  // Once a frame.
  virtual void Update() = 0;
  // The game entered state (a GameState).
  virtual void OnGameStateChanged(int32_t state) = 0;
  virtual void SetMapList(const std::vector<MapListEntry>& list) = 0;
  // The loading screen shows map index of the list, named name.
  virtual void ShowMapOnLoadingScreen(const char* name, int32_t index) = 0;
  // Whether the loading screen has been drawn whole since the load began:
  // play and the shader precache wait for it.
  virtual bool LoadingScreenShown() { return true; }
  // The menus' font of size and face flag; null without one.
  virtual Corvane::Font* GetMenuFont(int32_t size, int32_t flag) = 0;
  // A notice of kind shown for seconds; broadcast sends it to the peers too.
  virtual void ShowNotice(const char* text, float seconds, int32_t kind, bool broadcast) = 0;
  // Opens (true) or closes the pause screen.
  virtual void SetPaused(bool paused) = 0;
  // The main menu's screens a match ends on.
  enum : int32_t { SCREEN_MAIN_MENU = 2, SCREEN_MISSION_END = 8, SCREEN_ENDING = 10 };
  // Switches the main menu to screen.
  virtual void SetMenuScreen(int32_t screen) {}
};

// What the match flow asks of the networking (the networking library fills
// it; without it the game is local and nothing is sent).
class IGameNetwork {
 public:
  virtual ~IGameNetwork() = default;
  // A game event with its two values to every peer.
  virtual void SendGameEvent(int32_t event, int32_t a, int32_t b) = 0;
  // The platform statistics and achievements are to be stored.
  virtual void RequestStoreStats() = 0;
  virtual void Disconnect() = 0;
  // Adds 1 to the named platform statistic.
  virtual void IncrementStat(const char* name) {}
  // The game entered state (after its own work for it).
  virtual void OnGameStateEntered(int32_t) {}
};

inline IGameNetwork* GetGameNetwork() { return Corvane::ServiceSlot<IGameNetwork>::Get(); }

inline IGameMenus* GetGameMenus() { return Corvane::ServiceSlot<IGameMenus>::Get(); }
