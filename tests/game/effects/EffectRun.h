// What the effects' program runs share: the frame step and the waits.
#pragma once
#include <cstdint>

#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/effects/EffectEntity.h"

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

// An effect of a template with nothing in it, in the current scene; null
// without the user-data manager. The caller holds a reference.
inline EffectEntity* SpawnPlain(const char* name) {
  Corvane::UserDataManager* userData = Corvane::UserDataManager::Get();
  Corvane::Resource* plain = userData ? userData->GetOrCreate("Test/PlainEffect", "EffectEntityTemplate") : nullptr;
  EffectEntity* effect = plain ? EffectEntity::CreateFromTemplate(plain, name) : nullptr;
  if (effect) effect->AddRef();
  return effect;
}

}  // namespace EffectRun
