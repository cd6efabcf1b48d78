#include "engine/script/Script.h"

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/script/ScriptManager.h"

namespace Corvane {

// ---------------------------------------------------------------- Script

void Script::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1, MakeSetter(&Script::SetFileNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Yieldable", CV_OFFSET(m_bYieldable), 1));
}

void Script::Uninit() {
  if (m_iLoadState != STATE_NONE) onUnload();
  PluginNode::Uninit();
}

bool Script::Load() {
  if (m_iLoadState == STATE_NONE) {
    m_iLoadState = STATE_LOADING;
    onLoad();
  }
  return IsLoaded();
}

void Script::FinishLoad() {
  m_pChunk = nullptr;
  m_fIdleTime = 0.0f;
  m_iLoadState = STATE_LOADED;
}

void Script::onLoad() { FinishLoad(); }

void Script::onUnload() {
  m_fIdleTime = 0.0f;
  m_iLoadState = STATE_NONE;
}

void Script::SetFileName(const char* fileName) {
  Variant value(fileName ? fileName : "");
  SetFileNameCB(&value, 0);
}

void Script::SetFileNameCB(const Variant* value, uint32_t element) {
  m_FileName = value ? value->ToString() : String();
  Reload();
}

// ---------------------------------------------------------------- ScriptLUA

void ScriptLUA::onLoad() {
  m_sText.clear();
  const std::string path = ConfineToDataFolder(m_FileName.c_str());
  IFileAccess* files = GetFileAccess();
  if (path.empty()) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptLUA::onLoad(45)->ERROR: %s", "Script file outside the data folder: %s",
           m_FileName.c_str());
  } else if (!files) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptLUA::onLoad(48)->ERROR: %s", "No file system to read %s", path.c_str());
  } else {
    std::string text;
    if (files->ReadWholeFile(path.c_str(), text) && !text.empty())
      m_sText = std::move(text);
    else
      CV_LOG(LOG_ERROR, "Corvane::ScriptLUA::onLoad(54)->ERROR: %s", "File not found: %s", path.c_str());
  }
  FinishLoad();
}

void ScriptLUA::onUnload() {
  m_sText.clear();
  Script::onUnload();
}

void ScriptLUA::Reload() {
  // A script that was never loaded reads its new file at its first use.
  if (m_iLoadState == STATE_NONE) return;
  onUnload();
  Load();
}

// ---------------------------------------------------------------- instances

ScriptInstance::~ScriptInstance() {
  if (m_pMaster) m_pMaster->Release();
}

void ScriptInstance::SetMaster(Script* master) {
  if (master) master->AddRef();
  if (m_pMaster) m_pMaster->Release();
  m_pMaster = master;
}

void ScriptInstanceLUA::Execute() {
  if (!m_pMaster) return;
  if (!m_pMaster->IsLoaded()) m_pMaster->Load();
  m_pMaster->ResetIdleTime();
  if (ScriptManager* manager = ScriptManager::Get())
    manager->RunString(m_pMaster->GetText().c_str(), m_pOwner, 0, 0.0f);
}

}  // namespace Corvane
