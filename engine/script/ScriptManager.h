// The script manager plug-in: the script methods every script reaches as
// gScriptManager, the script resources it keeps by name, running script
// files from the data folder, and the export of the reflection registry to
// the script language. Lua execution itself is ScriptManagerLUA's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ScriptHost.h"

namespace Corvane {

class Script;

// An in-memory chunk of Lua source handed to RunFunction.
struct ScriptChunk {
  const char* pData = nullptr;
  size_t uSize = 0;
};

class ScriptManager : public PluginNode, public ICriticalSection, public IScriptHost {
  CV_CLASS(ScriptManager, PluginNode)
  CV_TYPE_NAME("ScriptManager")
  CV_SINGLETON()

 public:
  ScriptManager();
  ~ScriptManager() override;

  const char* GetClassName() const override { return "ScriptManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void Init() override;
  // Script resources are deleted here, as every resource manager does.
  void onPreUninit() override;
  void Uninit() override;

  // The process-wide script manager (set by construction and by Init).
  static ScriptManager* Get();

  // The language side of the manager; the defaults do nothing.
  virtual void SetThis(PluginNode* object) { m_pContext = object; }
  virtual void RegisterScriptProperty(const char* typeName, const PropertyInfo& info) {}
  virtual void RegisterMethod(const char* typeName, const FunctionInfo& info) {}
  virtual void RegisterSingleton(const char* typeName, PluginNode* object) {}
  // Runs "scripts/" + name from the data folder as a coroutine.
  virtual void DoFile(const char* fileName);
  // Runs a script resource with object as `this`, after delay seconds.
  virtual bool RunScript(Script* script, PluginNode* context, float delay);
  virtual void RunString(const char* text, PluginNode* context, int32_t yieldable, float delay) {}
  virtual void RunFunction(const ScriptChunk* chunk, PluginNode* context, int32_t yieldable, float delay) {}
  virtual void ExecuteString(const char* text, PluginNode* context) {}
  virtual Variant Evaluate(const char* text, PluginNode* context) { return Variant(int32_t(0)); }
  // Suspends the running coroutine for the given seconds; answers -1.
  virtual int32_t Sleep(float seconds) { return -1; }
  virtual Variant CreateArray(uint32_t count, const Variant* values) { return Variant(int32_t(-1)); }

  // IScriptHost, for the foundation (RunString above is its RunString).
  void RunScriptByName(const char* name, PluginNode* object, float delay) override;
  bool Evaluate(Variant& result, const char* expression, PluginNode* object) override;

  // Publishes the reflection registry to the language: registers every
  // type's members, then its script properties, methods and singletons.
  void RegisterTypes();

  // Script resources by name: the exact name, or "*" and a part of the name
  // for the first whose name contains it. Logs "Resource not found: %s".
  Script* Find(const char* name);
  // Makes a script resource of the Script master with that name and file.
  Script* CreateScript(const char* name, const char* fileName, bool yieldable);
  const std::vector<Script*>& GetScripts() const { return m_aScripts; }
  void DeleteScripts();

  PluginNode* GetContext() const { return m_pContext; }

  // Whether the calling thread is the main thread: the application's when
  // one exists, else the thread that made the manager.
  bool OnMainThread() const;

  // Script methods.
  Variant* RunFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* DoStringFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* DoFileFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SleepFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  PluginNode* m_pContext = nullptr;
  std::vector<Script*> m_aScripts;
  uint32_t m_uCreatorThread = 0;
  bool m_bEvaluateFailed = false;
};

// A name given by a script in the data folder's canonical form, as long as it
// stays inside the data folder (no absolute path, drive or climbing ".."); else empty.
std::string ConfineToDataFolder(const char* name);

}  // namespace Corvane
