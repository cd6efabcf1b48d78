// What the triggers' Lua texts see through `this`: "Camera" is the game's
// gameplay camera (a read-only object property with id -1) and every other
// name or id goes to the scene manager, which gives each scene object under
// its name. Also the triggers' SetCamera method.
#pragma once
#include <cstdint>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"

namespace TriggerScripting {

constexpr uint32_t CAMERA_ID = 0xFFFFFFFFu;

Corvane::PropertyInfo FindProperty(const char* name);
Corvane::PropertyInfo GetProperty(uint32_t id);
Corvane::Variant GetValue(uint32_t id, uint32_t element);
// Writing "Camera" does nothing; other ids go to the scene manager.
void SetValue(uint32_t id, uint32_t element, const Corvane::Variant& value);
// An object property record of that id and name.
Corvane::PropertyInfo ObjectRecord(uint32_t id, const char* name);

// SetCamera (camera, optional blend seconds): an object becomes the game
// camera's view, a text names a camera node, any other value is the id of a
// scene object. Nothing without an argument.
void SetCamera(uint32_t argc, const Corvane::Variant* argv);

// The base of the triggers: their texts see these names through `this`, and
// they answer the script method SetCamera.
template <class Base>
class ScriptedActor : public Base {
 public:
  bool HasDynamicProperties() const override { return true; }
  Corvane::PropertyInfo GetDynamicProperty(uint32_t id) override { return GetProperty(id); }
  Corvane::PropertyInfo FindDynamicProperty(const char* name) override { return FindProperty(name); }
  Corvane::Variant GetDynamicValue(uint32_t id, uint32_t element) override { return GetValue(id, element); }
  void SetDynamicValue(uint32_t id, uint32_t element, const Corvane::Variant& value) override {
    SetValue(id, element, value);
  }

 protected:
  static void RegisterSetCamera(const char* typeName) {
    Corvane::RegisterFunction(typeName, Corvane::FunctionInfo("(STRING)", "SetCamera", "VOID", 1,
                                                              Corvane::MakeHandler(&ScriptedActor::SetCameraFN)));
  }
  Corvane::Variant* SetCameraFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv) {
    SetCamera(argc, argv);
    return result;
  }
};

// Whether the game is in play (state GAME) and whether it is paused.
bool InGame();
bool GamePaused();
// The frame time of this frame in whole microseconds.
uint64_t FrameMicroseconds();

}  // namespace TriggerScripting
