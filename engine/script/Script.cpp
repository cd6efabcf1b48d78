/*
 * Turns a script's file name into text held in memory and has the script manager run it. Setting
 * the name, by property or by SetFileName, ends in SetFileNameCB, which stores it under a lock and
 * calls the virtual Reload. ScriptLUA::onLoad copies the name, reads the text and then lets
 * Script::onLoad number it; unloading clears text and number. Instances only pass their master and
 * owner to the manager.
 */
#include "engine/script/Script.h"

#include <atomic>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptManager.h"

namespace Corvane {

// ---------------------------------------------------------------- Script

void Script::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1, MakeSetter(&Script::SetFileNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Yieldable", CV_OFFSET(m_bYieldable), 1));
}

bool Script::HasLoader() { return ResourceLoader::Get() != nullptr; }

void Script::Load() {
  if (HasLoader()) {
    Resource::Load();
    return;
  }
  ResetIdleTime();
  // Only an unloaded script goes on, so a repeated call does not read the file again.
  if (GetLoadingState() != LS_NONE) return;
  ExchangeState(LS_LOADING);
  if (!onLoad()) ExchangeState(LS_NONE);
}

bool Script::onLoad() {
  // Counting starts at 1 because 0 means no text. A first load takes 1, unloading sets 0, and the
  // next load of any script takes 2; the atomic keeps numbers distinct across loading threads.
  static std::atomic<uint64_t> s_uNextTextSerial{1};
  m_uTextSerial = s_uNextTextSerial.fetch_add(1);
  m_pChunk = nullptr;
  ResetIdleTime();
  return Resource::onLoad();
}

void Script::onUnload() {
  m_uTextSerial = 0;
  ResetIdleTime();
  Resource::onUnload();
}

std::string Script::CopyFileName() {
  std::lock_guard<std::mutex> lock(m_FileNameLock);
  return m_FileName.ToStdString();
}

void Script::SetFileName(const char* fileName) {
  Variant value(fileName ? fileName : "");
  SetFileNameCB(&value, 0);
}

void Script::SetFileNameCB(const Variant* value, uint32_t element) {
  {
    // The lock must end before Reload: without a loader, Reload can reach CopyFileName on this
    // same thread, and locking this non-recursive mutex twice would deadlock.
    std::lock_guard<std::mutex> lock(m_FileNameLock);
    m_FileName = value ? value->ToString() : String();
  }
  Reload();
}

// ---------------------------------------------------------------- ScriptLUA

bool ScriptLUA::onLoad() {
  const std::string fileName = CopyFileName();
  const std::string path = ConfineToDataFolder(fileName.c_str());
  IFileAccess* files = GetFileAccess();
  std::string text;
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptLUA::onLoad(45)->ERROR: %s", "Script file outside the data folder: %s",
           fileName.c_str());
  } else if (!files) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptLUA::onLoad(48)->ERROR: %s", "No file system to read %s", path.c_str());
  } else if (!files->ReadWholeFile(path.c_str(), text) || text.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptLUA::onLoad(54)->ERROR: %s", "File not found: %s", path.c_str());
    // A failed read may leave part of the file behind, so the text is emptied.
    text.clear();
  }
  m_sText = std::move(text);
  return Script::onLoad();
}

void ScriptLUA::onUnload() {
  m_sText.clear();
  Script::onUnload();
}

void ScriptLUA::Reload() {
  if (HasLoader()) {
    ILoadable::Reload();
    return;
  }
  // Without a loader: a loaded script reads its file again at once; one never
  // loaded reads its new file at its first use.
  if (GetLoadingState() != LS_LOADED) return;
  onUnload();
  Load();
}

// ---------------------------------------------------------------- instances

Script* ScriptInstance::GetScript() const { return dynamic_cast<Script*>(GetMaster()); }

void ScriptInstanceLUA::Execute() {
  Script* script = GetScript();
  ScriptManager* manager = ScriptManager::Get();
  if (!script || !manager) return;
  PluginNode* owner = GetOwner();
  if (!script->IsLoaded()) {
    manager->RunScript(script, owner, 0.0f, 0);
    return;
  }
  // Running counts as use, so the idle delay starts over.
  script->ResetIdleTime();
  manager->RunLoadedScript(script, owner, 0, 0.0f);
}

}  // namespace Corvane
