#include "engine/script/ScriptManagerLUA.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <lua.hpp>
#include <string>
#include <utility>

#include "engine/foundation/Application.h"
#include "engine/foundation/Console.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/script/LuaBinding.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptKernel.h"
#include "platform/os/Os.h"
#include "platform/os/QuitDeadline.h"

namespace Corvane {

std::atomic<bool> g_bScriptRunning{false};

namespace {

// Pushes the function a name leads to: a global, or a dotted path from a
// global or from `this` (the object given as light userdata), as in
// "this._L.Play3D". Run protected: a step into a non-table raises.
int ResolveFunction(lua_State* L) {
  const char* name = lua_tostring(L, 1);
  auto* object = static_cast<PluginNode*>(lua_touserdata(L, 2));
  const char* dot = std::strchr(name, '.');
  const size_t headLength = dot ? size_t(dot - name) : std::strlen(name);
  if (dot && headLength == 4 && std::strncmp(name, "this", 4) == 0) {
    if (!object) return 0;
    LuaBinding::PushObject(L, object);
  } else {
    lua_pushlstring(L, name, headLength);
    lua_rawget(L, LUA_GLOBALSINDEX);
  }
  while (dot && !lua_isnil(L, -1)) {
    const char* part = dot + 1;
    dot = std::strchr(part, '.');
    lua_pushlstring(L, part, dot ? size_t(dot - part) : std::strlen(part));
    lua_gettable(L, -2);
    lua_remove(L, -2);
  }
  return 1;
}

// Whether text is a Lua name: a letter or '_', then letters, digits or '_',
// and not a reserved word.
bool IsPlainName(const char* text) {
  if (!text || !(std::isalpha(static_cast<unsigned char>(*text)) || *text == '_')) return false;
  for (const char* c = text + 1; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  static const char* const kReserved[] = {"and",  "break", "do",   "else", "elseif", "end",   "false",
                                          "for",  "function", "if", "in",  "local",  "nil",   "not",
                                          "or",   "repeat", "return", "then", "true", "until", "while"};
  for (const char* word : kReserved)
    if (std::strcmp(text, word) == 0) return false;
  return true;
}

// The value of a plain name found in the globals table itself. A name that is
// missing there goes through the table's __index (fields of `this` and the
// like), and `this` itself is the evaluation's context: both are left to the
// compiled expression.
bool ReadRawGlobal(lua_State* L, const char* text, Variant& result) {
  if (!IsPlainName(text) || std::strcmp(text, "this") == 0) return false;
  lua_pushstring(L, text);
  lua_rawget(L, LUA_GLOBALSINDEX);
  const bool found = !lua_isnil(L, -1);
  if (found) result = LuaBinding::ToVariant(L, -1, PT_NONE);
  lua_pop(L, 1);
  return found;
}

// Every QUIT_HOOK_COUNT instructions: a script still running half a second
// after a quit signal (one that never yields or ends) is stopped, so that the
// program can end.
constexpr int QUIT_HOOK_COUNT = 10000;
constexpr float QUIT_SCRIPT_GRACE = 0.5f;

// The outermost script run of this thread: when it began (performance
// counter, 0 outside a run) and whether its long hold was reported. A run that
// holds its thread longer than LONG_RUN_SECONDS is named once in the log. The
// clock is read first by the instruction hook, so short runs never read it.
constexpr double LONG_RUN_SECONDS = 5.0;
constexpr uint64_t RUN_CLOCK_UNREAD = ~uint64_t(0);
thread_local uint64_t t_uRunStartedAt = 0;
thread_local bool t_bLongRunReported = false;

// The flag is set, read and restored under the manager's lock, which orders
// it: no locked exchange is needed.
bool MarkScriptRunning() {
  const bool was = g_bScriptRunning.load(std::memory_order_relaxed);
  g_bScriptRunning.store(true, std::memory_order_relaxed);
  return was;
}

struct OutermostRun {
  const bool bOuter = t_uRunStartedAt == 0;
  OutermostRun() {
    if (!bOuter) return;
    t_uRunStartedAt = RUN_CLOCK_UNREAD;
    t_bLongRunReported = false;
  }
  ~OutermostRun() {
    if (bOuter) t_uRunStartedAt = 0;
  }
};

// The file of the innermost function that comes from one, else the running chunk's name.
std::string RunningScriptName(lua_State* L) {
  lua_Debug ar;
  std::string first;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "S", &ar) || !ar.source) continue;
    if (ar.source[0] == '@') return ar.source + 1;
    if (first.empty() && ar.what && std::strcmp(ar.what, "C") != 0) first = ar.short_src;
  }
  return first.empty() ? "(unknown)" : first;
}

void QuitHook(lua_State* L, lua_Debug*) {
  if (Platform::QuitRequested() && Platform::SecondsSinceQuitSignal() >= QUIT_SCRIPT_GRACE)
    luaL_error(L, "%s", LuaBinding::kQuitStopText);
  if (t_uRunStartedAt == 0 || t_bLongRunReported) return;
  if (t_uRunStartedAt == RUN_CLOCK_UNREAD) {
    t_uRunStartedAt = Platform::QueryPerformanceCounter();
    return;
  }
  const double seconds = double(Platform::QueryPerformanceCounter() - t_uRunStartedAt) /
                         double(Platform::QueryPerformanceFrequency());
  if (seconds < LONG_RUN_SECONDS) return;
  t_bLongRunReported = true;
  CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::Run->ERROR: %s",
         "Script %s has run for %.0f s without returning; the game waits for it", RunningScriptName(L).c_str(),
         seconds);
}

void PrintToConsole(const char* text, int32_t colour) {
  if (Console* console = Console::Get()) console->Print(text, colour);
}

void DumpLuaStack(lua_State* L) {
  if (!Console::Get()) return;
  PrintToConsole("--stack--", 7);
  for (int32_t i = lua_gettop(L); i >= 1; --i) {
    const char* text = lua_tostring(L, i);
    PrintToConsole(text ? text : luaL_typename(L, i), 7);
  }
  PrintToConsole("--", 7);
}

int Panic(lua_State* L) {
  DumpLuaStack(L);
  const char* text = lua_tostring(L, -1);
  CV_LOG(LOG_ERROR, "ERROR: %s", "LUA Error: %s\n", text ? text : "(error object is not a string)");
  return 0;
}

void SetGlobalNil(lua_State* L, const char* table, const char* name) {
  lua_getglobal(L, table);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

// What would let a data file reach outside the game goes: the io library,
// the os functions on files, processes and the environment, native modules,
// file-searching module loaders and the debug library.
void RestrictLibraries(lua_State* L) {
  for (const char* name : {"io", "debug"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "loaded");
    if (lua_istable(L, -1)) {
      for (const char* name : {"io", "debug"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
      }
    }
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    // Only the preload searcher stays.
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
      lua_newtable(L);
      lua_rawgeti(L, -2, 1);
      lua_rawseti(L, -2, 1);
      lua_setfield(L, -3, "loaders");
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  for (const char* name : {"execute", "exit", "getenv", "remove", "rename", "setlocale", "tmpname"})
    SetGlobalNil(L, "os", name);
  LuaBinding::RegisterTextLoaders(L);
}

}  // namespace

// ---------------------------------------------------------------- requests

ScriptRequest::ScriptRequest(PluginNode* context, const char* text, const ScriptChunk* chunk, int32_t yieldable,
                             float delay)
    : pContext(context), sText(text ? text : ""), pChunk(chunk), fDelay(delay), bYieldable(yieldable ? 1 : 0) {
  if (pContext) pContext->AddRef();
}

ScriptRequest::ScriptRequest(const ScriptRequest& other)
    : pContext(other.pContext),
      sText(other.sText),
      sChunkName(other.sChunkName),
      pChunk(other.pChunk),
      iFunctionRef(other.iFunctionRef),
      pState(other.pState),
      fDelay(other.fDelay),
      bYieldable(other.bYieldable),
      iRegistryRef(other.iRegistryRef),
      bSleepRequested(other.bSleepRequested) {
  if (pContext) pContext->AddRef();
}

ScriptRequest::ScriptRequest(ScriptRequest&& other) noexcept
    : pContext(std::exchange(other.pContext, nullptr)),
      sText(std::move(other.sText)),
      sChunkName(std::move(other.sChunkName)),
      pChunk(other.pChunk),
      iFunctionRef(other.iFunctionRef),
      pState(other.pState),
      fDelay(other.fDelay),
      bYieldable(other.bYieldable),
      iRegistryRef(other.iRegistryRef),
      bSleepRequested(other.bSleepRequested) {}

ScriptRequest& ScriptRequest::operator=(const ScriptRequest& other) {
  if (this == &other) return *this;
  ScriptRequest copy(other);
  return *this = std::move(copy);
}

ScriptRequest& ScriptRequest::operator=(ScriptRequest&& other) noexcept {
  if (this == &other) return *this;
  if (pContext) pContext->Release();
  pContext = std::exchange(other.pContext, nullptr);
  sText = std::move(other.sText);
  sChunkName = std::move(other.sChunkName);
  pChunk = other.pChunk;
  iFunctionRef = other.iFunctionRef;
  pState = other.pState;
  fDelay = other.fDelay;
  bYieldable = other.bYieldable;
  iRegistryRef = other.iRegistryRef;
  bSleepRequested = other.bSleepRequested;
  return *this;
}

ScriptRequest::~ScriptRequest() {
  if (pContext) pContext->Release();
}

// ---------------------------------------------------------------- manager

ScriptManagerLUA::ScriptManagerLUA() {
  ServiceSlot<ScriptManagerLUA>::Set(this);
  OpenState();
}

ScriptManagerLUA::~ScriptManagerLUA() {
  ScopedLock hold(*this);
  m_aSleeping.clear();
  m_aPending.clear();
  hold.Release();
  CloseState();
  ServiceSlot<ScriptManagerLUA>::Clear(this);
}

void ScriptManagerLUA::OpenState() {
  lua_State* L = luaL_newstate();
  if (!L) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::ScriptManagerLUA(182)->ERROR: %s", "%s",
           "Cannot create the Lua state");
    return;
  }
  m_pLuaState = L;
  lua_atpanic(L, Panic);
  lua_sethook(L, QuitHook, LUA_MASKCOUNT, QUIT_HOOK_COUNT);
  lua_gc(L, LUA_GCSTOP, 0);
  luaL_openlibs(L);
  lua_gc(L, LUA_GCRESTART, 0);
  lua_pushcfunction(L, ResolveFunction);
  m_iResolveRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushliteral(L, "this");
  m_iThisKeyRef = luaL_ref(L, LUA_REGISTRYINDEX);
  RestrictLibraries(L);
  std::string error;
  if (LuaBinding::Open(L, error)) {
    m_bPreludeLoaded = true;
    LuaBinding::PushContextTables(L);
    m_iContextsRef = luaL_ref(L, LUA_REGISTRYINDEX);
  } else {
    std::printf("ScriptManagerLUA> Error in Lua Metatable: %s\n", error.c_str());
  }
  std::fflush(stdout);
}

void ScriptManagerLUA::CloseState() {
  ScopedLock hold(*this);
  lua_State* L = m_pLuaState;
  if (L) {
    for (PluginNode* owner : m_aLocalsOwners) owner->Release();
    m_aLocalsOwners.clear();
    m_mCompiled.clear();
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    // Objects freed by the last collection must not reach a closing state.
    m_pLuaState = nullptr;
    m_iResolveRef = 0;
    m_iThisKeyRef = 0;
    m_iContextsRef = 0;
    for (CachedText& cached : m_aCachedTexts) cached = CachedText();
    lua_close(L);
  }
}

void ScriptManagerLUA::onCreate() {
  RegisterPlugin<ScriptLUA>(this);
  RegisterPlugin<ScriptInstanceLUA>(this);
}

void ScriptManagerLUA::onAllPluginsInit() {
  ScriptKernel* kernel = ScriptKernel::Get();
  ScopedLock hold(*this);
  lua_State* L = m_pLuaState;
  if (L && kernel) {
    // The kernel is the default `this` and the object behind the global table.
    LuaBinding::BindGlobalTable(L, kernel);
  }
  hold.Release();
  ScriptManager::onAllPluginsInit();
}

void ScriptManagerLUA::Uninit() {
  ScopedLock hold(*this);
  if (m_pLuaState) {
    SetThis(nullptr);
    // Only what was left on the stack is worth a dump.
    if (lua_gettop(m_pLuaState) > 0) DumpStack();
  }
  // Queued work cannot run once the state is closed.
  m_aSleeping.clear();
  m_aPending.clear();
  hold.Release();
  CloseState();
  ScriptManager::Uninit();
}

void ScriptManagerLUA::DumpStack() {
  if (m_pLuaState) DumpLuaStack(m_pLuaState);
}

std::string ScriptManagerLUA::LocalsGlobalName(const PluginNode* object) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "__userdata: %p", static_cast<const void*>(object));
  return buffer;
}

// ---------------------------------------------------------------- binding hooks

bool ScriptManagerLUA::TakeSleepRequest(lua_State* state, bool& canYield) {
  canYield = false;
  if (m_aRunning.empty()) return false;
  ScriptRequest* request = m_aRunning.back();
  if (!request->bSleepRequested) return false;
  request->bSleepRequested = false;
  canYield = request->bYieldable && request->pState == state;
  return true;
}

void ScriptManagerLUA::AddLocalsOwner(PluginNode* object) {
  object->AddRef();
  m_aLocalsOwners.push_back(object);
}

// ---------------------------------------------------------------- running

void ScriptManagerLUA::SetThis(PluginNode* object) {
  m_pContext = object;
  lua_State* L = m_pLuaState;
  if (!L) return;
  if (!lua_checkstack(L, 4)) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::SetThis->ERROR: %s", "%s", "No room on the Lua stack");
    return;
  }
  // Set raw to the object's context table (one per object while Lua holds
  // it), so switching contexts runs no metamethod and makes no garbage.
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_iThisKeyRef);
  if (object && m_iContextsRef > 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iContextsRef);
    LuaBinding::PushContextObjectFrom(L, object);
  } else {
    LuaBinding::PushContextObject(L, object);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
}

void ScriptManagerLUA::PushCachedText(lua_State* L, const char* text, size_t length) {
  CachedText& cached = m_aCachedTexts[(reinterpret_cast<uintptr_t>(text) >> 3) % std::size(m_aCachedTexts)];
  if (cached.pAt == text && cached.iRef && cached.uLength == length && std::memcmp(cached.aText, text, length) == 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, cached.iRef);
    return;
  }
  lua_pushlstring(L, text, length);
  if (length > sizeof(cached.aText)) return;
  if (cached.iRef) luaL_unref(L, LUA_REGISTRYINDEX, cached.iRef);
  lua_pushvalue(L, -1);
  cached.iRef = luaL_ref(L, LUA_REGISTRYINDEX);
  cached.pAt = text;
  cached.uLength = static_cast<uint32_t>(length);
  std::memcpy(cached.aText, text, length);
}

void ScriptManagerLUA::RegisterSingleton(const char* typeName, PluginNode* object) {
  lua_State* L = m_pLuaState;
  if (!L || !object) return;
  char name[128];
  std::snprintf(name, sizeof(name), "g%s", typeName ? typeName : "");
  ScopedLock hold(*this);
  lua_pushstring(L, name);
  LuaBinding::PushObject(L, object);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

int32_t ScriptManagerLUA::RunRequest(ScriptRequest& request) {
  lua_State* main = m_pLuaState;
  if (!main) return LUA_ERRRUN;
  bool fresh = false;
  if (!request.pState) {
    if (request.bYieldable) {
      lua_State* thread = lua_newthread(main);
      if (request.iRegistryRef == 0)
        request.iRegistryRef = luaL_ref(main, LUA_REGISTRYINDEX);
      else
        lua_pop(main, 1);
      request.pState = thread;
    } else {
      request.pState = main;
    }
    fresh = true;
  }
  lua_State* L = request.pState;
  int32_t result = 0;
  const bool contextDeleted = request.pContext && request.pContext->IsDeleted();
  if (contextDeleted) {
    CV_LOG(LOG_WARNING, "Corvane::ScriptManagerLUA::_RunScript(1445)->Warning: %s", "%s", "Context deleted");
  } else {
    m_aRunning.push_back(&request);
    if (request.pContext) request.pContext->AddRef();
    m_aContexts.push_back(request.pContext);
    SetThis(request.pContext);

    // What a yield left on the coroutine's stack is not passed back in.
    if (request.bYieldable && !fresh) lua_settop(L, 0);
    const int32_t base = request.bYieldable ? 0 : lua_gettop(L);
    if (fresh) {
      if (request.iFunctionRef != 0)
        lua_rawgeti(L, LUA_REGISTRYINDEX, request.iFunctionRef);
      else if (request.pChunk)
        result = LuaBinding::LoadText(L, request.pChunk->pData, request.pChunk->uSize, "");
      else
        result = LuaBinding::LoadText(L, request.sText.c_str(), request.sText.size(),
                                      request.sChunkName.empty() ? request.sText.c_str() : request.sChunkName.c_str());
    }
    if (result == 0) {
      const OutermostRun run;
      const bool wasRunning = MarkScriptRunning();
      result = request.bYieldable ? lua_resume(L, 0) : lua_pcall(L, 0, 0, 0);
      g_bScriptRunning.store(wasRunning, std::memory_order_relaxed);
    }
    if (result != 0 && !(request.bYieldable && result == LUA_YIELD)) {
      // A failed coroutine keeps its frames under the error: only the error is reported.
      LuaBinding::ReportErrors(L, request.bYieldable ? std::max(lua_gettop(L) - 1, base) : base);
      if (request.bYieldable) lua_settop(L, 0);
    }
    request.bSleepRequested = false;
  }

  if (request.bYieldable) {
    if (result == LUA_YIELD) {
      m_aSleeping.push_back(request);
    } else if (request.iRegistryRef != 0) {
      luaL_unref(main, LUA_REGISTRYINDEX, request.iRegistryRef);
      request.iRegistryRef = 0;
      request.pState = nullptr;
    }
  }

  if (!contextDeleted) {
    PluginNode* finished = m_aContexts.back();
    m_aContexts.pop_back();
    if (finished) finished->Release();
    SetThis(m_aContexts.empty() ? nullptr : m_aContexts.back());
    m_aRunning.pop_back();
  }
  return result;
}

void ScriptManagerLUA::RunString(const char* text, PluginNode* context, int32_t yieldable, float delay) {
  RunFileText(text, nullptr, context, yieldable, delay);
}

void ScriptManagerLUA::RunFileText(const char* text, const char* fileName, PluginNode* context, int32_t yieldable,
                                   float delay) {
  ScriptRequest request(context, text, nullptr, yieldable, delay);
  // "@" makes Lua name the file in its messages instead of quoting the text.
  if (fileName && *fileName) request.sChunkName = std::string("@") + fileName;
  ScopedLock hold(*this);
  if (!m_pLuaState) {
    // Shut down: nothing runs any more.
  } else if (delay > 0.0f) {
    m_aSleeping.push_back(std::move(request));
  } else if (OnMainThread() && !g_bScriptRunning.load()) {
    RunRequest(request);
  } else {
    m_aPending.push_back(std::move(request));
  }
}

void ScriptManagerLUA::RunLoadedScript(Script* script, PluginNode* context, int32_t yieldable, float delay) {
  ScopedLock hold(*this);
  // Only a run made now takes the compiled function: queued runs keep the text.
  if (!m_pLuaState || delay > 0.0f || !OnMainThread() || g_bScriptRunning.load() || script->GetTextSerial() == 0) {
    hold.Release();
    ScriptManager::RunLoadedScript(script, context, yieldable, delay);
    return;
  }
  ScriptRequest request(context, nullptr, nullptr, yieldable, 0.0f);
  request.iFunctionRef = CompiledRef(script);
  if (request.iFunctionRef != 0) RunRequest(request);
}

int32_t ScriptManagerLUA::CompiledRef(Script* script) {
  lua_State* L = m_pLuaState;
  const uint64_t serial = script->GetTextSerial();
  auto found = m_mCompiled.find(serial);
  if (found != m_mCompiled.end()) {
    found->second.uLastRun = m_uFrame;
    return found->second.iRef;
  }
  const int32_t base = lua_gettop(L);
  const std::string& text = script->GetText();
  // "@" makes Lua name the file in its messages instead of quoting the text.
  const std::string fileName = script->CopyFileName();
  const std::string chunkName = fileName.empty() ? text : "@" + fileName;
  ++m_uScriptCompiles;
  if (LuaBinding::LoadText(L, text.c_str(), text.size(), chunkName.c_str()) != 0) {
    LuaBinding::ReportErrors(L, base);
    return 0;
  }
  const int32_t ref = luaL_ref(L, LUA_REGISTRYINDEX);
  m_mCompiled[serial] = Compiled{ref, m_uFrame};
  return ref;
}

bool ScriptManagerLUA::IsCompiled(const Script* script) const {
  return script && m_mCompiled.count(script->GetTextSerial()) != 0;
}

void ScriptManagerLUA::DropIdleCompiled() {
  for (auto it = m_mCompiled.begin(); it != m_mCompiled.end();) {
    if (m_uFrame - it->second.uLastRun <= COMPILED_IDLE_FRAMES) {
      ++it;
      continue;
    }
    luaL_unref(m_pLuaState, LUA_REGISTRYINDEX, it->second.iRef);
    it = m_mCompiled.erase(it);
  }
}

void ScriptManagerLUA::RunFunction(const ScriptChunk* chunk, PluginNode* context, int32_t yieldable, float delay) {
  if (!chunk) return;
  ScriptRequest request(context, "", chunk, yieldable, delay);
  ScopedLock hold(*this);
  if (!m_pLuaState) {
  } else if (delay > 0.0f) {
    m_aSleeping.push_back(std::move(request));
  } else if (OnMainThread()) {
    RunRequest(request);
  } else {
    m_aPending.push_back(std::move(request));
  }
}

void ScriptManagerLUA::ExecuteString(const char* text, PluginNode* context) {
  ScriptRequest request(context, text, nullptr, 0, 0.0f);
  ScopedLock hold(*this);
  RunRequest(request);
}

bool ScriptManagerLUA::RunProtected(const char* text) {
  lua_State* L = m_pLuaState;
  const int32_t base = lua_gettop(L);
  const OutermostRun run;
  if (luaL_loadstring(L, text) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    LuaBinding::ReportErrors(L, base);
    return false;
  }
  return true;
}

Variant ScriptManagerLUA::Evaluate(const char* text, PluginNode* context) {
  Variant result;
  ScopedLock hold(*this);
  m_bEvaluateFailed = true;
  // A plain name set in the globals table is read as it stands: nothing is
  // compiled and no garbage is made (games read such settings every frame).
  if (m_pLuaState && ReadRawGlobal(m_pLuaState, text, result)) {
    m_bEvaluateFailed = false;
    return result;
  }
  if (lua_State* L = m_pLuaState) {
    SetThis(context);
    if (RunProtected((std::string("temp_result = ") + (text ? text : "")).c_str())) {
      lua_pushliteral(L, "temp_result");
      lua_rawget(L, LUA_GLOBALSINDEX);
      result = LuaBinding::ToVariant(L, -1, PT_NONE);
      lua_pop(L, 1);
      RunProtected("temp_result = nil");
      m_bEvaluateFailed = false;
    }
    SetThis(m_aContexts.empty() ? nullptr : m_aContexts.back());
  }
  return result;
}

bool ScriptManagerLUA::EvaluateExpression(Variant& result, const char* expression, PluginNode* object) {
  result = Variant();
  if (!expression || !*expression) return false;
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::EvaluateExpression->ERROR: %s", "%s", "Called off the main thread");
    return false;
  }
  ScopedLock hold(*this);
  lua_State* L = m_pLuaState;
  if (!L || (object && object->IsDeleted())) return false;
  const int32_t base = lua_gettop(L);
  // "return" must end its block: whatever follows the expression list fails to compile.
  const std::string chunk = std::string("return ") + expression;
  if (luaL_loadbuffer(L, chunk.c_str(), chunk.size(), "=expression") != 0) {
    LuaBinding::ReportErrors(L, base);
    return false;
  }
  return CallWithThis(base, object, nullptr, 0, &result);
}

bool ScriptManagerLUA::CallFunction(const char* name, PluginNode* context, const Variant* args, uint32_t argc,
                                    Variant* result) {
  if (result) *result = Variant();
  if (!name || !*name || (argc && !args)) return false;
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::CallFunction->ERROR: %s", "%s called off the main thread", name);
    return false;
  }
  ScopedLock hold(*this);
  lua_State* L = m_pLuaState;
  if (!L) return false;
  if (context && context->IsDeleted()) return false;
  const int32_t base = lua_gettop(L);
  if (!lua_checkstack(L, 3)) return false;
  bool found = false;
  if (!std::strchr(name, '.')) {
    // A plain global needs no protected walk.
    PushCachedText(L, name, std::strlen(name));
    lua_rawget(L, LUA_GLOBALSINDEX);
    found = lua_isfunction(L, -1);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iResolveRef);
    lua_pushstring(L, name);
    lua_pushlightuserdata(L, context);
    found = lua_pcall(L, 2, 1, 0) == 0 && lua_isfunction(L, -1);
  }
  if (!found) {
    lua_settop(L, base);
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::CallFunction->ERROR: %s", "No function %s", name);
    return false;
  }
  return CallWithThis(base, context, args, argc, result);
}

bool ScriptManagerLUA::RunChunk(const char* text, PluginNode* object, const Variant* args, uint32_t argc) {
  if (!text || (argc && !args)) return false;
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManagerLUA::RunChunk->ERROR: %s", "%s", "Called off the main thread");
    return false;
  }
  ScopedLock hold(*this);
  lua_State* L = m_pLuaState;
  if (!L || (object && object->IsDeleted())) return false;
  const int32_t base = lua_gettop(L);
  if (luaL_loadbuffer(L, text, std::strlen(text), "=chunk") != 0) {
    LuaBinding::ReportErrors(L, base);
    return false;
  }
  return CallWithThis(base, object, args, argc, nullptr);
}

bool ScriptManagerLUA::CallWithThis(int32_t base, PluginNode* object, const Variant* args, uint32_t argc,
                                    Variant* result) {
  lua_State* L = m_pLuaState;
  if (!lua_checkstack(L, static_cast<int32_t>(argc) + 1)) {
    lua_settop(L, base);
    return false;
  }
  for (uint32_t i = 0; i < argc; ++i) {
    // A text argument is mostly the same text from the same place, call after call.
    const String* text = args[i].GetType() == PT_STRING ? args[i].GetString() : nullptr;
    if (text)
      PushCachedText(L, text->c_str(), text->GetLength());
    else
      LuaBinding::PushVariant(L, args[i]);
  }
  if (object) object->AddRef();
  m_aContexts.push_back(object);
  SetThis(object);
  const OutermostRun run;
  const bool wasRunning = MarkScriptRunning();
  const int32_t status = lua_pcall(L, static_cast<int32_t>(argc), 1, 0);
  g_bScriptRunning.store(wasRunning, std::memory_order_relaxed);
  const bool ok = status == 0;
  if (ok) {
    if (result && !lua_isnil(L, -1)) *result = LuaBinding::ToVariant(L, -1, PT_NONE);
    lua_settop(L, base);
  } else {
    LuaBinding::ReportErrors(L, base);
  }
  m_aContexts.pop_back();
  if (object) object->Release();
  SetThis(m_aContexts.empty() ? nullptr : m_aContexts.back());
  return ok;
}

namespace {

// table[key] (a string key, or index when key is null) of a global table, raw.
bool ReadGlobalTable(lua_State* L, const char* table, const char* key, int32_t index, Variant& result) {
  const int32_t base = lua_gettop(L);
  lua_pushstring(L, table);
  lua_rawget(L, LUA_GLOBALSINDEX);
  bool found = false;
  if (lua_istable(L, -1)) {
    if (key)
      lua_pushstring(L, key);
    else
      lua_pushinteger(L, index);
    lua_rawget(L, -2);
    if (!lua_isnil(L, -1)) {
      result = LuaBinding::ToVariant(L, -1, PT_NONE);
      found = true;
    }
  }
  lua_settop(L, base);
  return found;
}

}  // namespace

bool ScriptManagerLUA::GetGlobalField(const char* table, const char* key, Variant& result) {
  result = Variant();
  if (!table || !key || !OnMainThread()) return false;
  ScopedLock hold(*this);
  return m_pLuaState && ReadGlobalTable(m_pLuaState, table, key, 0, result);
}

bool ScriptManagerLUA::GetGlobalElement(const char* table, int32_t index, Variant& result) {
  result = Variant();
  if (!table || !OnMainThread()) return false;
  ScopedLock hold(*this);
  return m_pLuaState && ReadGlobalTable(m_pLuaState, table, nullptr, index, result);
}

int32_t ScriptManagerLUA::Sleep(float seconds) {
  if (m_aRunning.empty()) return -1;
  ScriptRequest* request = m_aRunning.back();
  request->fDelay = seconds;
  request->bSleepRequested = true;
  return -1;
}

Variant ScriptManagerLUA::CreateArray(uint32_t count, const Variant* values) {
  // Only a method called from Lua has a stack to put the array on.
  if (!m_pCallState) return Variant(int32_t(-1));
  LuaBinding::PushArray(m_pCallState, count, values);
  Variant onStack;
  onStack.SetType(LuaBinding::RESULT_ON_STACK);
  return onStack;
}

// ---------------------------------------------------------------- frame

void ScriptManagerLUA::Update() {
  CV_PROFILE_SCOPE("Corvane::ScriptManagerLUA::Update");
  float dt = 0.0f;
  if (Application* app = Application::Get())
    if (Timer* timer = app->GetTimer()) dt = static_cast<float>(static_cast<uint64_t>(timer->GetDelta()) * 1e-6);
  RunFrame(dt);
  ScriptManager::Update();
}

void ScriptManagerLUA::RunFrame(float dt) {
  ScopedLock hold(*this);
  if (!m_pLuaState) return;
  // Locals of deleted objects go.
  for (size_t i = 0; i < m_aLocalsOwners.size();) {
    PluginNode* owner = m_aLocalsOwners[i];
    if (!owner->IsDeleted()) {
      ++i;
      continue;
    }
    const std::string text = "_G[\"" + LocalsGlobalName(owner) + "\"] = nil";
    m_aPending.emplace_back(nullptr, text.c_str(), nullptr, 0, 0.0f);
    m_aLocalsOwners.erase(m_aLocalsOwners.begin() + static_cast<std::ptrdiff_t>(i));
    owner->Release();
  }
  // Work queued from here on (by the sleepers or by the pending work itself)
  // waits for the next frame: a script that queues itself again would
  // otherwise never let the pass end.
  size_t pending = m_aPending.size();
  // Sleepers: each is looked at once per frame.
  std::vector<ScriptRequest> sleepers;
  sleepers.swap(m_aSleeping);
  for (ScriptRequest& request : sleepers) {
    request.fDelay -= dt;
    if (request.fDelay <= 0.0f)
      RunRequest(request);
    else
      m_aSleeping.push_back(std::move(request));
  }
  // Pending work queued before the pass.
  for (; pending > 0 && !m_aPending.empty(); --pending) {
    RunRequest(m_aPending.front());
    m_aPending.pop_front();
  }
  // A text that was replaced, or a script no longer run, lets its function go.
  if (++m_uFrame % 64 == 0) DropIdleCompiled();
  lua_gc(m_pLuaState, LUA_GCSTEP, 64);
}

}  // namespace Corvane
