// What the effects' program runs share: the frame step and the waits.
#pragma once
#include <cstdint>

#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"

namespace EffectRun {

constexpr int64_t kStep = 31250;  // 1/32 s, exact in floats
constexpr float kDt = 1.0f / 32.0f;

// The mission runs on its ready map.
inline bool InGame() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady();
}

// A Lua global as an integer; -1 without a script manager.
inline int Global(const char* name) {
  Corvane::ScriptManager* scripts = Corvane::ScriptManager::Get();
  return scripts ? scripts->Evaluate(name, nullptr).ToInt() : -1;
}

}  // namespace EffectRun
