// Script resources: a Script names a Lua file of the data folder and holds
// its text once loaded; a ScriptInstance runs its master's text for an owner.
// The Lua classes load the file and run the text through the script manager.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

struct ScriptChunk;

class Script : public PluginNode {
  CV_CLASS(Script, PluginNode)
  CV_TYPE_NAME("Script")
  CV_MASTER(Script)

 public:
  enum LoadState : int32_t { STATE_NONE = 0, STATE_QUEUED = 1, STATE_LOADING = 2, STATE_LOADED = 3 };

  Script() = default;
  ~Script() override = default;

  const char* GetClassName() const override { return "ScriptBase"; }
  void RegisterProperties(const char* typeName) override;
  void Uninit() override;

  // Loads the text when nothing is loaded yet; true once loaded.
  bool Load();
  virtual void onLoad();
  virtual void onUnload();
  // What the FileName setter asks for: nothing for a plain script.
  virtual void Reload() {}

  const std::string& GetText() const { return m_sText; }
  const ScriptChunk* GetChunk() const { return m_pChunk; }
  const String& GetFileName() const { return m_FileName; }
  void SetFileName(const char* fileName);
  bool IsYieldable() const { return m_bYieldable; }
  void SetYieldable(bool yieldable) { m_bYieldable = yieldable; }
  int32_t GetLoadState() const { return m_iLoadState; }
  bool IsLoaded() const { return m_iLoadState == STATE_LOADED; }
  float GetIdleTime() const { return m_fIdleTime; }
  void ResetIdleTime() { m_fIdleTime = 0.0f; }
  const char* GetInstanceTypeName() const { return "ScriptInstance"; }

  void SetFileNameCB(const Variant* value, uint32_t element);

 protected:
  // The end of every load: chunk cleared, idle time 0, state loaded.
  void FinishLoad();

  std::string m_sText;
  const ScriptChunk* m_pChunk = nullptr;
  String m_FileName;
  bool m_bYieldable = false;
  int32_t m_iLoadState = STATE_NONE;
  float m_fIdleTime = 0.0f;
};

class ScriptLUA : public Script {
  CV_CLASS(ScriptLUA, Script)
  CV_MASTER(ScriptLUA)

 public:
  const char* GetClassName() const override { return "ScriptLUA"; }
  // Reads FileName through the file access; a missing or empty file gives a
  // loaded script with no text, and is reported.
  void onLoad() override;
  void onUnload() override;
  void Reload() override;
};

class ScriptInstance : public PluginNode {
  CV_CLASS(ScriptInstance, PluginNode)
  CV_TYPE_NAME("ScriptInstance")
  CV_MASTER(ScriptInstance)

 public:
  ScriptInstance() = default;
  ~ScriptInstance() override;

  const char* GetClassName() const override { return "ScriptInstanceBase"; }
  virtual void Execute() {}

  // The master holds one reference of ours; the owner none.
  void SetMaster(Script* master);
  Script* GetMaster() const { return m_pMaster; }
  void SetOwner(PluginNode* owner) { m_pOwner = owner; }
  PluginNode* GetOwner() const { return m_pOwner; }

 protected:
  Script* m_pMaster = nullptr;
  PluginNode* m_pOwner = nullptr;
};

class ScriptInstanceLUA : public ScriptInstance {
  CV_CLASS(ScriptInstanceLUA, ScriptInstance)
  CV_MASTER(ScriptInstanceLUA)

 public:
  const char* GetClassName() const override { return "ScriptInstanceLUA"; }
  // Runs the master's text at once with the owner as `this`.
  void Execute() override;
};

}  // namespace Corvane
