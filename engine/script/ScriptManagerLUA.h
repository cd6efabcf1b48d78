// The Lua script manager: one Lua 5.1 state for the process. Runs Lua text
// with a context object as `this`, runs yieldable scripts as coroutines that
// sleep across frames, queues work from other threads and from running
// scripts for the next frame, and collects garbage a step per frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/ServiceSlot.h"
#include "engine/script/ScriptManager.h"

struct lua_State;

namespace Corvane {

// One run of Lua code. Holds a counted reference of its context.
struct ScriptRequest {
  PluginNode* pContext = nullptr;
  std::string sText;
  std::string sChunkName;  // Lua's name of the chunk; empty: the text itself
  const ScriptChunk* pChunk = nullptr;
  int32_t iFunctionRef = 0;  // a compiled chunk in the registry, run instead of the text; 0 = none
  lua_State* pState = nullptr;  // the coroutine, or the main state; null until the first run
  float fDelay = 0.0f;
  uint8_t bYieldable = 0;
  int32_t iRegistryRef = 0;      // the coroutine's registry reference, 0 = none
  bool bSleepRequested = false;  // set by Sleep, taken by the method call that made it

  ScriptRequest() = default;
  ScriptRequest(PluginNode* context, const char* text, const ScriptChunk* chunk, int32_t yieldable, float delay);
  ScriptRequest(const ScriptRequest& other);
  ScriptRequest(ScriptRequest&& other) noexcept;
  ScriptRequest& operator=(const ScriptRequest& other);
  ScriptRequest& operator=(ScriptRequest&& other) noexcept;
  ~ScriptRequest();
};

// Set while a request executes Lua code; nested RunString calls queue then.
extern std::atomic<bool> g_bScriptRunning;

class ScriptManagerLUA : public ScriptManager {
  CV_CLASS(ScriptManagerLUA, ScriptManager)

 public:
  ScriptManagerLUA();
  ~ScriptManagerLUA() override;

  const char* GetClassName() const override { return "ScriptManagerLUA"; }
  void onCreate() override;
  void onAllPluginsInit() override;
  void Update() override;
  void Uninit() override;

  using ScriptManager::Evaluate;
  using ScriptManager::RunString;
  void SetThis(PluginNode* object) override;
  void RegisterSingleton(const char* typeName, PluginNode* object) override;
  void RunString(const char* text, PluginNode* context, int32_t yieldable, float delay) override;
  void RunFileText(const char* text, const char* fileName, PluginNode* context, int32_t yieldable,
                   float delay) override;
  void RunFunction(const ScriptChunk* chunk, PluginNode* context, int32_t yieldable, float delay) override;
  void RunLoadedScript(Script* script, PluginNode* context, int32_t yieldable, float delay) override;
  void ExecuteString(const char* text, PluginNode* context) override;
  Variant Evaluate(const char* text, PluginNode* context) override;
  bool EvaluateExpression(Variant& result, const char* expression, PluginNode* object) override;
  bool CallFunction(const char* name, PluginNode* context, const Variant* args, uint32_t argc,
                    Variant* result) override;
  bool GetGlobalField(const char* table, const char* key, Variant& result) override;
  bool GetGlobalElement(const char* table, int32_t index, Variant& result) override;
  bool RunChunk(const char* text, PluginNode* object, const Variant* args, uint32_t argc) override;
  int32_t Sleep(float seconds) override;
  Variant CreateArray(uint32_t count, const Variant* values) override;

  // The frame's script work for a step of dt seconds (Update passes the
  // application's real frame step).
  void RunFrame(float dt);

  // The manager whose state is open (the binding's C functions use it).
  static ScriptManagerLUA* GetActive() { return ServiceSlot<ScriptManagerLUA>::Get(); }
  lua_State* GetLuaState() const { return m_pLuaState; }
  bool HasPrelude() const { return m_bPreludeLoaded; }

  // For the binding: the state of the method call in progress.
  lua_State* ExchangeCallState(lua_State* state) {
    lua_State* previous = m_pCallState;
    m_pCallState = state;
    return previous;
  }
  // For the binding: whether the innermost request asked to sleep.
  bool HasSleepRequest() const { return !m_aRunning.empty() && m_aRunning.back()->bSleepRequested; }
  // For the binding: whether the innermost request asked to sleep during the
  // call just made (the request is cleared); canYield tells whether state may yield.
  bool TakeSleepRequest(lua_State* state, bool& canYield);
  // For the binding: an object whose per-object locals table now exists.
  void AddLocalsOwner(PluginNode* object);

  size_t GetSleepingCount() const { return m_aSleeping.size(); }
  size_t GetPendingCount() const { return m_aPending.size(); }
  size_t GetLocalsOwnerCount() const { return m_aLocalsOwners.size(); }
  size_t GetRunningCount() const { return m_aRunning.size(); }
  // Loaded scripts' texts kept compiled, and how often a text was compiled for them.
  size_t GetCompiledCount() const { return m_mCompiled.size(); }
  uint64_t GetScriptCompileCount() const { return m_uScriptCompiles; }
  bool IsCompiled(const Script* script) const;
  // Compiled texts not run for this many frames are dropped.
  static constexpr uint32_t COMPILED_IDLE_FRAMES = 600;

  // "__" and the text Lua's tostring gives for an object's light userdata.
  static std::string LocalsGlobalName(const PluginNode* object);

 private:
  // The run step; the caller holds the lock. Answers the Lua status.
  int32_t RunRequest(ScriptRequest& request);
  void ReportErrors(lua_State* state, int32_t base);
  bool RunProtected(const char* text);
  // Pushes a text (a global's name, a text argument): from the registry when
  // it was last given at the same address (see m_aCachedTexts), else pushed
  // and kept there when short.
  void PushCachedText(lua_State* L, const char* text, size_t length);
  // Calls the function on top of the stack (above base) with the arguments
  // as values and object as `this`, protected; its first result into result
  // when given. Errors are logged; the stack is back at base.
  bool CallWithThis(int32_t base, PluginNode* object, const Variant* args, uint32_t argc, Variant* result);
  // The registry reference of the script's text compiled (at its first run
  // after each load); 0 with the error reported when it does not compile.
  int32_t CompiledRef(Script* script);
  void DropIdleCompiled();
  void OpenState();
  void CloseState();
  void DumpStack();

  lua_State* m_pLuaState = nullptr;
  std::vector<PluginNode*> m_aContexts;
  std::vector<ScriptRequest*> m_aRunning;
  std::vector<ScriptRequest> m_aSleeping;
  std::deque<ScriptRequest> m_aPending;
  std::vector<PluginNode*> m_aLocalsOwners;
  lua_State* m_pCallState = nullptr;
  // The engine's own C functions, made once in the registry: a call pushes
  // them from there instead of making a closure each time.
  int32_t m_iResolveRef = 0;
  // The key "this", kept in the registry: each switch of context pushes it
  // from there instead of hashing it again.
  int32_t m_iThisKeyRef = 0;
  // The table of context tables, kept in the registry: a switch of context
  // finds it without a hashed lookup.
  int32_t m_iContextsRef = 0;
  // The global names functions were last called by, and the texts last passed
  // to them, at the address they were given (a slot by that address), each
  // with its Lua string in the registry: the same text given at the same place
  // again is pushed without hashing it.
  struct CachedText {
    const char* pAt = nullptr;
    int32_t iRef = 0;
    uint32_t uLength = 0;
    char aText[32] = {};
  };
  CachedText m_aCachedTexts[32];
  bool m_bPreludeLoaded = false;
  struct Compiled {
    int32_t iRef = 0;
    uint32_t uLastRun = 0;
  };
  // By text serial: each load's text has its own, so an edited file that is read again compiles anew.
  std::unordered_map<uint64_t, Compiled> m_mCompiled;
  uint64_t m_uScriptCompiles = 0;
  uint32_t m_uFrame = 0;
};

}  // namespace Corvane
