/*
 * Runs scripts from resources and data files, and publishes the reflection registry to the script
 * language. A script that is loaded goes straight to Execute, which passes its chunk or text to
 * the virtual run methods; otherwise the run is queued and a load requested. Queued runs hold
 * counted references, are guarded by m_JobLock, and are picked up by the loader's notification or
 * the next Update. Script code and loads are started with that lock released, because both can
 * lead back into the queue.
 */
#include "engine/script/ScriptManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/script/Script.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {


// Member registration at start-up goes through the script manager when there is one.
void RegisterTypesHook() {
  // The manager is looked up on each call instead of being remembered, since the destructor leaves
  // this hook installed. The members get registered on either path, as RegisterTypes starts with
  // the same call.
  if (ScriptManager* manager = ServiceSlot<ScriptManager>::Get())
    manager->RegisterTypes();
  else
    RegisterAllTypeMembers();
}

// Anything other than a PluginNode gives null, which callers pass on as no context.
PluginNode* ObjectArgument(const Variant& value) {
  if (value.GetType() != PT_OBJECT) return nullptr;
  return dynamic_cast<PluginNode*>(value.ToObject());
}

}  // namespace

std::string ConfineToDataFolder(const char* name) {
  std::string path;
  const char* reason = nullptr;
  // A null name and a refused one both give an empty string, so callers need to test just for
  // that; the reason is dropped.
  if (!name || !CanonicalDataName(name, path, &reason)) return std::string();
  return path;
}

ScriptManager::ScriptManager() : m_uCreatorThread(Platform::GetCurrentThreadId()) {
  ServiceSlot<ScriptManager>::Set(this);
  SetScriptHost(this);
  SetTypeRegistrationHook(&RegisterTypesHook);
}

ScriptManager::~ScriptManager() {
  // Runs still queued hold references to scripts and contexts, which have to be given back before
  // the queue goes.
  DropWaitingJobs();
  ServiceSlot<ScriptManager>::Clear(this);
  // The host is cleared only while it is still this manager, so one installed later stays in
  // place.
  if (GetScriptHost() == this) SetScriptHost(nullptr);
}

ScriptManager* ScriptManager::Get() { return ServiceSlot<ScriptManager>::Get(); }

void ScriptManager::RegisterProperties(const char* typeName) {
  ResourceManager::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(STRING, OBJECT)", "Run", "INT", 2, MakeHandler(&ScriptManager::RunFN)));
  RegisterFunction(typeName,
                   FunctionInfo("(STRING, OBJECT)", "DoString", "INT", 2, MakeHandler(&ScriptManager::DoStringFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "DoFile", "INT", 1, MakeHandler(&ScriptManager::DoFileFN)));
  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "Sleep", "VOID", 1, MakeHandler(&ScriptManager::SleepFN)));
}

// CreateScript makes its resources by Script::TYPE_NAME, so the type has to be registered here
// first.
void ScriptManager::onCreate() {
  RegisterPlugin<Script>(this);
  RegisterPlugin<ScriptInstance>(this);
}

void ScriptManager::Init() {
  ServiceSlot<ScriptManager>::Set(this);
  ResourceManager::Init();
}

void ScriptManager::onPreUninit() {
  // Comes before the base call, so that queued runs no longer hold references when the resource
  // manager lets its scripts go.
  DropWaitingJobs();
  ResourceManager::onPreUninit();
}

void ScriptManager::Update() {
  // Null means runs of all scripts. This also picks up runs whose script was loaded without a
  // notification.
  RunWaitingJobs(nullptr);
  ResourceManager::Update();
}

void ScriptManager::Uninit() { m_bInitialised = false; }

bool ScriptManager::OnMainThread() const {
  if (Application::Get()) return IsMainThread();
  return Platform::GetCurrentThreadId() == m_uCreatorThread;
}

// ---------------------------------------------------------------- resources

Script* ScriptManager::Find(const char* name) {
  // The cast makes a resource of another type count as not found.
  Script* found = dynamic_cast<Script*>(ResourceManager::Find(name));
  if (!found)
    CV_LOG(LOG_WARNING, "Corvane::ScriptManager::Find(112)->Warning: %s", "Resource not found: %s", name ? name : "");
  return found;
}

Script* ScriptManager::CreateScript(const char* name, const char* fileName, bool yieldable) {
  if (!name || !*name) return nullptr;
  // Uses the base lookup, as a missing script is normal here and Find would log a warning. An
  // existing script is returned as it is: fileName and yieldable are then ignored.
  if (Script* existing = dynamic_cast<Script*>(ResourceManager::Find(name))) return existing;
  Script* script = dynamic_cast<Script*>(GetOrCreate(name, Script::TYPE_NAME));
  if (!script) return nullptr;
  script->SetFileName(fileName);
  script->SetYieldable(yieldable);
  return script;
}

std::vector<Script*> ScriptManager::GetScripts() {
  std::vector<Script*> scripts;
  for (Resource* resource : CopyResources())
    if (Script* script = dynamic_cast<Script*>(resource)) scripts.push_back(script);
  return scripts;
}

// ---------------------------------------------------------------- running

void ScriptManager::RunScriptByName(const char* name, PluginNode* object, float delay) {
  if (Script* script = Find(name)) RunScript(script, object, delay);
}

bool ScriptManager::Evaluate(Variant& result, const char* expression, PluginNode* object) {
  // The virtual Evaluate answers just a value, so failure travels through m_bEvaluateFailed, which
  // has to be read after the call.
  result = Evaluate(expression, object);
  return !m_bEvaluateFailed;
}

void ScriptManager::DoFile(const char* fileName) {
  const char* name = fileName ? fileName : "";
  // The folder is put in front before the check, so the path is judged as a whole: "../../a"
  // becomes "scripts/../../a", which climbs out of the data folder and is refused.
  const std::string path = ConfineToDataFolder((std::string("scripts/") + name).c_str());
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManager::DoFile(131)->ERROR: %s", "Path leaves the data folder: scripts\\%s",
           name);
    return;
  }
  std::string text;
  IFileAccess* files = GetFileAccess();
  // An empty file is reported the same way as a missing one.
  if (!files || !files->ReadWholeFile(path.c_str(), text) || text.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptManager::DoFile(137)->ERROR: %s", "File not found: scripts\\%s", name);
    return;
  }
  RunFileText(text.c_str(), path.c_str(), nullptr, 1, 0.0f);
}

void ScriptManager::Execute(Script* script, PluginNode* context, float delay, int32_t yieldable) {
  script->ResetIdleTime();
  // A negative value takes the script's own setting; 0 or 1 from the caller overrides it.
  const int32_t flag = yieldable < 0 ? (script->IsYieldable() ? 1 : 0) : yieldable;
  if (const ScriptChunk* chunk = script->GetChunk())
    RunFunction(chunk, context, flag, delay);
  else
    RunLoadedScript(script, context, flag, delay);
}

void ScriptManager::RunLoadedScript(Script* script, PluginNode* context, int32_t yieldable, float delay) {
  RunFileText(script->GetText().c_str(), script->CopyFileName().c_str(), context, yieldable, delay);
}

// True means the run was started or queued, not that it succeeded; false is left for a null or
// deleted script.
bool ScriptManager::RunScript(Script* script, PluginNode* context, float delay, int32_t yieldable) {
  if (!script) return false;
  ResourceLoader* loader = ResourceLoader::Get();
  if (!script->IsLoaded() && !loader) script->Load();  // at once without a loader
  if (script->IsLoaded()) {
    Execute(script, context, delay, yieldable);
    return true;
  }
  if (script->IsDeleted()) return false;
  ScriptJob job;
  job.pScript = script;
  job.pContext = context;
  job.fDelay = delay;
  job.iYieldable = yieldable;
  // The references are taken before the job enters the queue, because whoever takes it out
  // releases them.
  script->AddRef();
  if (context) context->AddRef();
  {
    std::lock_guard<std::mutex> lock(m_JobLock);
    m_aWaitingJobs.push_back(job);
  }
  // The job is already queued and the lock released at this point: the notification must find the
  // job, and RunWaitingJobs locks the same non-recursive mutex.
  RequestLoad(script);
  return true;
}

void ScriptManager::RequestLoad(Script* script) {
  script->ResetIdleTime();
  if (ResourceLoader* loader = ResourceLoader::Get())
    loader->Load(script, new ScriptManager_INotifyExecute(script), 0);
  else
    script->Load();
}

// Takes the matching runs out under the lock, then deals with them outside it, because a script
// being run may itself call RunScript and need the lock.
void ScriptManager::RunWaitingJobs(Script* script) {
  std::vector<ScriptJob> jobs;
  {
    std::lock_guard<std::mutex> lock(m_JobLock);
    if (m_aWaitingJobs.empty()) return;
    std::vector<ScriptJob> keep;
    // With a script given, runs of other scripts stay queued; with null, all are taken.
    for (ScriptJob& job : m_aWaitingJobs) (script && job.pScript != script ? keep : jobs).push_back(job);
    m_aWaitingJobs.swap(keep);
  }
  ResourceLoader* loader = ResourceLoader::Get();
  std::vector<ScriptJob> waiting;
  std::vector<Script*> requested;
  for (ScriptJob& job : jobs) {
    Script* s = job.pScript;
    if (s->IsLoaded()) {
      Execute(s, job.pContext, job.fDelay, job.iYieldable);
    } else if (!s->IsDeleted()) {
      // Still not loaded (its load was cancelled, or it was unloaded again):
      // the run waits and the load is asked for again.
      if (s->GetLoadingState() == LS_NONE && !(loader && loader->IsPending(s)) &&
          std::find(requested.begin(), requested.end(), s) == requested.end()) {
        // Each script is noted once, however many runs wait for it: three runs of one unloaded
        // script lead to a single request.
        requested.push_back(s);
      }
      waiting.push_back(job);
      // Skips the releases below, since a run that goes back to the queue keeps its references.
      continue;
    }
    // Reached by runs that were executed and by those dropped because their script is deleted.
    if (job.pContext) job.pContext->Release();
    s->Release();
  }
  if (!waiting.empty()) {
    std::lock_guard<std::mutex> lock(m_JobLock);
    // Put back at the front, ahead of runs queued in the meantime, so the runs of one script keep
    // their order.
    m_aWaitingJobs.insert(m_aWaitingJobs.begin(), waiting.begin(), waiting.end());
  }
  // Asked for last, once the runs are back in the queue for the notification to find; their
  // references also keep these pointers valid.
  for (Script* s : requested) RequestLoad(s);
}

size_t ScriptManager::GetWaitingJobCount() {
  std::lock_guard<std::mutex> lock(m_JobLock);
  return m_aWaitingJobs.size();
}

void ScriptManager::DropWaitingJobs() {
  std::vector<ScriptJob> jobs;
  {
    std::lock_guard<std::mutex> lock(m_JobLock);
    // Swapped out first, so that whatever a last Release sets off doesn't run with the lock held.
    jobs.swap(m_aWaitingJobs);
  }
  for (ScriptJob& job : jobs) {
    if (job.pContext) job.pContext->Release();
    job.pScript->Release();
  }
}

void ScriptManager_INotifyExecute::Notify(int32_t param) {
  // Goes through the slot, so a notification that arrives when there is no manager does nothing.
  if (ScriptManager* manager = ScriptManager::Get()) manager->RunWaitingJobs(m_pScript);
}

// ---------------------------------------------------------------- registration

void ScriptManager::RegisterTypes() {
  // Has to come first, as the property and function lists read below are filled by it.
  RegisterAllTypeMembers();
  std::vector<std::string> names;
  for (TypeId id = 0; id < GetTypeCount(); ++id) names.push_back(GetTypeNameById(id));
  // Sorting by name makes the export order independent of the order in which type ids were given
  // out.
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, PluginNode*>> types;
  for (const std::string& name : names)
    if (PluginNode* node = FindRegisteredNode(name)) types.emplace_back(name, node);

  // Properties of all types are published before the first method or singleton. Entries of size 0
  // are left out.
  for (const auto& [name, node] : types)
    for (const PropertyInfo& info : GetPropertyList(FindTypeId(name)))
      if (info.size != 0) RegisterScriptProperty(name.c_str(), info);

  for (const auto& [name, node] : types) {
    const TypeId id = FindTypeId(name);
    const std::vector<FunctionInfo>& functions = GetFunctionList(id);
    for (const FunctionInfo& info : functions) RegisterMethod(name.c_str(), info);
    // A singleton needs a plug-in node and at least one property or function; properties of size 0
    // count here, although they were not exported.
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
  // The answer 1 says that the script was found; what RunScript returns is not looked at.
  RunScript(script, argc > 1 ? ObjectArgument(argv[1]) : nullptr, 0.0f);
  *result = Variant(int32_t(1));
  return result;
}

Variant* ScriptManager::DoStringFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) return result;
  // Runs as not yieldable, unlike the kernel's Do, which passes 1.
  RunString(argv[0].ToStdString().c_str(), argc > 1 ? ObjectArgument(argv[1]) : nullptr, 0, 0.0f);
  *result = Variant(int32_t(1));
  return result;
}

Variant* ScriptManager::DoFileFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc != 1) return result;
  // DoFile reports its errors in the log alone, so the answer is 1 even when the file is missing.
  DoFile(argv[0].ToStdString().c_str());
  *result = Variant(int32_t(1));
  return result;
}

Variant* ScriptManager::SleepFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(argc == 1 ? Sleep(argv[0].ToFloat()) : 0));
  // Any count other than one answers 0 without sleeping.
  return result;
}

}  // namespace Corvane
