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
  // The menus' font of size and face flag; null without one.
  virtual Corvane::Font* GetMenuFont(int32_t size, int32_t flag) = 0;
  // A notice of kind shown for seconds; broadcast sends it to the peers too.
  virtual void ShowNotice(const char* text, float seconds, int32_t kind, bool broadcast) = 0;
  // Opens (true) or closes the pause screen.
  virtual void SetPaused(bool paused) = 0;
};

inline IGameMenus* GetGameMenus() { return Corvane::ServiceSlot<IGameMenus>::Get(); }
