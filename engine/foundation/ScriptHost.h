// What the foundation needs of the script manager, which lives above it.
// The script manager registers itself as the host when it is created.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class PluginNode;
class Variant;

class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  // Runs the script resource of that name (exact, or "*" + part of the name)
  // with object as `this`; a name that finds nothing does nothing.
  virtual void RunScriptByName(const char* name, PluginNode* object, float delay) = 0;
  // Runs a Lua text with object as `this`; queued for the main thread when it
  // cannot run at once. Errors are logged by the script manager.
  virtual void RunString(const char* text, PluginNode* object, int32_t coroutine, float delay) = 0;
  // Value of an expression; false (result VOID) on a script error.
  virtual bool Evaluate(Variant& result, const char* expression, PluginNode* object) = 0;
  // The value of one expression compiled as a chunk of its own (nothing but
  // an expression list compiles), object as `this`, protected; false on a
  // compile or run error (logged), result VOID then.
  virtual bool EvaluateExpression(Variant& result, const char* expression, PluginNode* object) { return false; }
  // Calls the global function of that name, or the function a dotted path
  // from a global or from `this` leads to ("this._L.Play3D"), with the
  // arguments as values (no text is compiled), object as `this`, protected;
  // errors are logged. False
  // when there is no such function or it failed; result, when given, takes
  // its first result (VOID when it gave none).
  virtual bool CallFunction(const char* name, PluginNode* object, const Variant* args, uint32_t argc,
                            Variant* result) {
    return false;
  }
  // Runs a Lua text compiled as a chunk of its own with object as `this`, the
  // arguments handed to it as values (the chunk's `...`; no text is composed
  // from them), protected, at once; errors are logged. False on a compile or
  // run error or off the main thread.
  virtual bool RunChunk(const char* text, PluginNode* object, const Variant* args, uint32_t argc) { return false; }
  // The value of the global table's field key (table[key], no metamethods, no
  // text compiled); false when the table or the field is missing.
  virtual bool GetGlobalField(const char* table, const char* key, Variant& result) { return false; }
  // The same for an array element, table[index].
  virtual bool GetGlobalElement(const char* table, int32_t index, Variant& result) { return false; }
};

inline IScriptHost* GetScriptHost() { return ServiceSlot<IScriptHost>::Get(); }
inline void SetScriptHost(IScriptHost* host) { ServiceSlot<IScriptHost>::Set(host); }

}  // namespace Corvane
