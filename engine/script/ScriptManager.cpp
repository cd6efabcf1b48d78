#include "engine/script/ScriptManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/DataPath.h"
#include "engine/script/Script.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {

std::atomic<ScriptManager*> s_pManager{nullptr};

// Member registration at start-up goes through the script manager when there is one.
void RegisterTypesHook() {
  if (ScriptManager* manager = s_pManager.load())
    manager->RegisterTypes();
  else
    RegisterAllTypeMembers();
}

PluginNode* ObjectArgument(const Variant& value) {
  if (value.GetType() != PT_OBJECT) return nullptr;
  return dynamic_cast<PluginNode*>(value.ToObject());
}

}  // namespace

std::string ConfineToDataFolder(const char* name) {
  std::string path;
  const char* reason = nullptr;
  if (!name || !CanonicalDataName(name, path, &reason)) return std::string();
  return path;
}

ScriptManager::ScriptManager() : m_uCreatorThread(Platform::GetCurrentThreadId()) {
  s_pManager.store(this);
  SetScriptHost(this);
  SetTypeRegistrationHook(&RegisterTypesHook);
}

ScriptManager::~ScriptManager() {
  DeleteScripts();
  ScriptManager* self = this;
  s_pManager.compare_exchange_strong(self, nullptr);
  if (GetScriptHost() == this) SetScriptHost(nullptr);
}

ScriptManager* ScriptManager::Get() { return s_pManager.load(); }

void ScriptManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(STRING, OBJECT)", "Run", "INT", 2, MakeHandler(&ScriptManager::RunFN)));
  RegisterFunction(typeName,
                   FunctionInfo("(STRING, OBJECT)", "DoString", "INT", 2, MakeHandler(&ScriptManager::DoStringFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "DoFile", "INT", 1, MakeHandler(&ScriptManager::DoFileFN)));
  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "Sleep", "VOID", 1, MakeHandler(&ScriptManager::SleepFN)));
}

void ScriptManager::onCreate() {
  RegisterPlugin<Script>(this);
  RegisterPlugin<ScriptInstance>(this);
}

void ScriptManager::Init() {
  s_pManager.store(this);
  PluginNode::Init();
}

void ScriptManager::onPreUninit() { DeleteScripts(); }

void ScriptManager::Uninit() { m_bInitialised = false; }

bool ScriptManager::OnMainThread() const {
  if (Application::Get()) return IsMainThread();
  return Platform::GetCurrentThreadId() == m_uCreatorThread;
}

// ---------------------------------------------------------------- resources

Script* ScriptManager::Find(const char* name) {
  const std::string wanted = name ? name : "";
  Script* found = nullptr;
  Enter();
  if (!wanted.empty() && wanted[0] == '*') {
    const std::string part = wanted.substr(1);
    for (Script* script : m_aScripts) {
      if (script->GetName().ToStdString().find(part) != std::string::npos) {
        found = script;
        break;
      }
    }
  } else {
    for (Script* script : m_aScripts) {
      if (script->GetName() == wanted.c_str()) {
        found = script;
        break;
      }
    }
  }
  Leave();
  if (!found)
    CV_LOG(LOG_WARNING, "Corvane::ScriptManager::Find(112)->Warning: %s", "Resource not found: %s", wanted.c_str());
  return found;
}

Script* ScriptManager::CreateScript(const char* name, const char* fileName, bool yieldable) {
  const std::string wanted = name ? name : "";
  Enter();
  for (Script* script : m_aScripts) {
    if (script->GetName() == wanted.c_str()) {
      Leave();
      return script;
    }
  }
  Leave();
  Script* script = dynamic_cast<Script*>(GetPluginByName(Script::TYPE_NAME));
  if (!script) return nullptr;
  script->SetName(String(wanted));
  script->SetFileName(fileName);
  script->SetYieldable(yieldable);
  Enter();
  m_aScripts.push_back(script);
  Leave();
  return script;
}

void ScriptManager::DeleteScripts() {
  Enter();
  std::vector<Script*> scripts;
  scripts.swap(m_aScripts);
  Leave();
  for (Script* script : scripts) script->Delete();
}

// ---------------------------------------------------------------- running

void ScriptManager::RunScriptByName(const char* name, PluginNode* object, float delay) {
  if (Script* script = Find(name)) RunScript(script, object, delay);
}

bool ScriptManager::Evaluate(Variant& result, const char* expression, PluginNode* object) {
  result = Evaluate(expression, object);
  return !m_bEvaluateFailed;
}

void ScriptManager::DoFile(const char* fileName) {
  const char* name = fileName ? fileName : "";
  const std::string path = ConfineToDataFolder((std::string("scripts/") + name).c_str());
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManager::DoFile(131)->ERROR: %s", "Path leaves the data folder: scripts\\%s",
           name);
    return;
  }
  std::string text;
  IFileAccess* files = GetFileAccess();
  if (!files || !files->ReadWholeFile(path.c_str(), text) || text.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManager::DoFile(137)->ERROR: %s", "File not found: scripts\\%s", name);
    return;
  }
  RunString(text.c_str(), nullptr, 1, 0.0f);
}

bool ScriptManager::RunScript(Script* script, PluginNode* context, float delay) {
  if (!script) return false;
  // Scripts load on first use, on the calling thread.
  if (!script->IsLoaded() && !script->Load()) return false;
  script->ResetIdleTime();
  const int32_t yieldable = script->IsYieldable() ? 1 : 0;
  if (const ScriptChunk* chunk = script->GetChunk())
    RunFunction(chunk, context, yieldable, delay);
  else
    RunString(script->GetText().c_str(), context, yieldable, delay);
  return true;
}

// ---------------------------------------------------------------- registration

void ScriptManager::RegisterTypes() {
  RegisterAllTypeMembers();
  std::vector<std::string> names;
  for (TypeId id = 0; id < GetTypeCount(); ++id) names.push_back(GetTypeNameById(id));
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, PluginNode*>> types;
  for (const std::string& name : names)
    if (PluginNode* node = FindRegisteredNode(name)) types.emplace_back(name, node);

  for (const auto& [name, node] : types)
    for (const PropertyInfo& info : GetPropertyList(FindTypeId(name)))
      if (info.size != 0) RegisterScriptProperty(name.c_str(), info);

  for (const auto& [name, node] : types) {
    const TypeId id = FindTypeId(name);
    const std::vector<FunctionInfo>& functions = GetFunctionList(id);
    for (const FunctionInfo& info : functions) RegisterMethod(name.c_str(), info);
    if ((!GetPropertyList(id).empty() || !functions.empty()) && node->GetNodeKind() == NODE_PLUGIN)
      RegisterSingleton(name.c_str(), node);
  }
}

// ---------------------------------------------------------------- script methods

Variant* ScriptManager::RunFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) return result;
  Script* script = Find(argv[0].ToStdString().c_str());
  if (!script) return result;
  RunScript(script, argc > 1 ? ObjectArgument(argv[1]) : nullptr, 0.0f);
  *result = Variant(int32_t(1));
  return result;
}

Variant* ScriptManager::DoStringFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) return result;
  RunString(argv[0].ToStdString().c_str(), argc > 1 ? ObjectArgument(argv[1]) : nullptr, 0, 0.0f);
  *result = Variant(int32_t(1));
  return result;
}

Variant* ScriptManager::DoFileFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc != 1) return result;
  DoFile(argv[0].ToStdString().c_str());
  *result = Variant(int32_t(1));
  return result;
}

Variant* ScriptManager::SleepFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(argc == 1 ? Sleep(argv[0].ToFloat()) : 0));
  return result;
}

}  // namespace Corvane
