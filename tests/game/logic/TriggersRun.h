// What the trigger run tests share: the demo mission in the program as wyx
// wires it, objects made by class name into its scene, Lua globals read back.
#pragma once
#include <string>

#include "ProgramRun.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"

namespace CorvaneTest {

// A new object of the registered class, named and queued into the current scene.
template <class T>
T* MakeInScene(const char* className, const char* name, const Corvane::Vector3& pos) {
  auto* object = dynamic_cast<T*>(Corvane::GetPluginByName(className));
  if (!object) return nullptr;
  object->SetName(name);
  object->SetPos(pos);
  Corvane::SceneManager::Get()->GetCurrentScene()->AddObject(object);
  return object;
}

// The value of a Lua expression as a number (-1 when it is not one).
inline float LuaNumber(const char* expression) {
  Corvane::Variant value;
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !host->EvaluateExpression(value, expression, nullptr)) return -1.0f;
  return value.GetType() == Corvane::PT_INT || value.GetType() == Corvane::PT_FLOAT ? value.ToFloat() : -1.0f;
}

// The game in play on a ready map.
inline Game* GameInPlay() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady() ? game : nullptr;
}

}  // namespace CorvaneTest
