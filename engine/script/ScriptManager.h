// The script manager plug-in: the resource manager of the script resources
// (list "resources/Script.xml"), the script methods every script reaches as
// gScriptManager, running scripts by name (loading them first when needed),
// running script files from the data folder, and the export of the
// reflection registry to the script language. Lua execution itself is
// ScriptManagerLUA's. The manager lock also guards the Lua state.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/ScriptHost.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class Script;

// An in-memory chunk of Lua source handed to RunFunction.
struct ScriptChunk {
  const char* pData = nullptr;
  size_t uSize = 0;
};

// A run of a script asked for before the script was loaded. Holds counted
// references of the script and the context.
struct ScriptJob {
  Script* pScript = nullptr;
  PluginNode* pContext = nullptr;
  float fDelay = 0.0f;
  int32_t iYieldable = -1;  // -1: the script's own Yieldable
};

// Runs, on the main thread once the loader has loaded the script, the runs
// that wait for it. The waiting runs are kept by the manager, so a later
// request that replaces this notification in the loader loses none of them.
class ScriptManager_INotifyExecute : public INotify {
 public:
  explicit ScriptManager_INotifyExecute(Script* script) : m_pScript(script) {}
  void Notify(int32_t param) override;

 private:
  Script* m_pScript;  // compared only; the waiting runs hold the references
};

class ScriptManager : public ResourceManager, public IScriptHost {
  CV_CLASS(ScriptManager, ResourceManager)
  CV_TYPE_NAME("ScriptManager")
  CV_SINGLETON()

 public:
  ScriptManager();
  ~ScriptManager() override;

  const char* GetClassName() const override { return "ScriptManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void Init() override;
  // The waiting runs go, then the resource manager's (every script is deleted).
  void onPreUninit() override;
  // Waiting runs whose script is loaded run; then the resource manager's.
  void Update() override;
  void Uninit() override;
  const char* GetListName() const override { return "Script"; }
  bool HasResourceList() const override { return true; }

  // The process-wide script manager (set by construction and by Init).
  static ScriptManager* Get();

  // The language side of the manager; the defaults do nothing.
  virtual void SetThis(PluginNode* object) { m_pContext = object; }
  virtual void RegisterScriptProperty(const char* typeName, const PropertyInfo& info) {}
  virtual void RegisterMethod(const char* typeName, const FunctionInfo& info) {}
  virtual void RegisterSingleton(const char* typeName, PluginNode* object) {}
  // Runs "scripts/" + name from the data folder as a coroutine.
  virtual void DoFile(const char* fileName);
  // Runs a script resource with object as `this`, after delay seconds; a
  // script not loaded yet is loaded first and runs on the main thread once
  // loaded. yieldable -1 takes the script's Yieldable.
  virtual bool RunScript(Script* script, PluginNode* context, float delay, int32_t yieldable = -1);
  void RunString(const char* text, PluginNode* context, int32_t yieldable, float delay) override {}
  // RunString for the text of a file: errors name the file and its line.
  virtual void RunFileText(const char* text, const char* fileName, PluginNode* context, int32_t yieldable,
                           float delay) {
    RunString(text, context, yieldable, delay);
  }
  virtual void RunFunction(const ScriptChunk* chunk, PluginNode* context, int32_t yieldable, float delay) {}
  // Runs a loaded script's text; a manager may keep it compiled between runs.
  virtual void RunLoadedScript(Script* script, PluginNode* context, int32_t yieldable, float delay);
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
  // The script of that name; a new one of the "Script" master with that file
  // and flag when there is none.
  Script* CreateScript(const char* name, const char* fileName, bool yieldable);
  // The scripts in creation order.
  std::vector<Script*> GetScripts();

  // Runs the waiting runs of script (every script when null) whose script is
  // loaded; asks the loader again for scripts that are neither loaded nor
  // pending; drops runs of deleted scripts. Main thread.
  void RunWaitingJobs(Script* script);
  size_t GetWaitingJobCount();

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
  // Runs the script at once (main thread; other threads queue through RunString).
  void Execute(Script* script, PluginNode* context, float delay, int32_t yieldable);
  // Asks the loader to load the script with a notification.
  void RequestLoad(Script* script);
  void DropWaitingJobs();

  PluginNode* m_pContext = nullptr;
  std::mutex m_JobLock;
  std::vector<ScriptJob> m_aWaitingJobs;
  uint32_t m_uCreatorThread = 0;
  bool m_bEvaluateFailed = false;
};

// A name given by a script in the data folder's canonical form, as long as it
// stays inside the data folder (no absolute path, drive or climbing ".."); else empty.
std::string ConfineToDataFolder(const char* name);

}  // namespace Corvane
