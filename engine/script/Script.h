// Script resources: a Script is the master resource of one Lua file of the
// data folder (its FileName) and holds the file's text once loaded; the
// resource loader reads it on a loading thread and the script manager, its
// resource manager, unloads it after its idle delay. A ScriptInstance runs its
// master's text with its owner as `this`.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

struct ScriptChunk;

class Script : public Resource {
  CV_CLASS(Script, Resource)
  CV_TYPE_NAME("Script")
  CV_MASTER(Script)

 public:
  Script() = default;
  ~Script() override = default;

  const char* GetClassName() const override { return "ScriptBase"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "ScriptInstance"; }

  // Through the resource loader; without a loader (tools, tests) the script
  // loads at once on the calling thread.
  void Load() override;
  // What the FileName setter asks for: nothing for a plain script.
  void Reload() override {}
  bool onLoad() override;
  void onUnload() override;

  const std::string& GetText() const { return m_sText; }
  // Names one load's text: a new number each time the file is read, 0 with no text.
  uint64_t GetTextSerial() const { return m_uTextSerial; }
  const ScriptChunk* GetChunk() const { return m_pChunk; }
  const String& GetFileName() const { return m_FileName; }
  // A copy taken under the file-name lock (loading threads read it).
  std::string CopyFileName();
  void SetFileName(const char* fileName);
  bool IsYieldable() const { return m_bYieldable; }
  void SetYieldable(bool yieldable) { m_bYieldable = yieldable; }
  void ResetIdleTime() { SetIdleTime(0.0f); }

  void SetFileNameCB(const Variant* value, uint32_t element);

 protected:
  // Whether a resource loader drives loading.
  static bool HasLoader();

  std::string m_sText;
  uint64_t m_uTextSerial = 0;
  const ScriptChunk* m_pChunk = nullptr;
  String m_FileName;
  bool m_bYieldable = false;
  std::mutex m_FileNameLock;
};

class ScriptLUA : public Script {
  CV_CLASS(ScriptLUA, Script)
  CV_MASTER(ScriptLUA)

 public:
  const char* GetClassName() const override { return "ScriptLUA"; }
  // Reads FileName through the file access. Always succeeds: a missing or
  // empty file gives a loaded script with no text, and is reported.
  bool onLoad() override;
  void onUnload() override;
  // The loadable reload (at once without a loader).
  void Reload() override;
};

class ScriptInstance : public ResourceInstance {
  CV_CLASS(ScriptInstance, ResourceInstance)
  CV_TYPE_NAME("ScriptInstance")
  CV_MASTER(ScriptInstance)

 public:
  const char* GetClassName() const override { return "ScriptInstanceBase"; }
  virtual void Execute() {}

  Script* GetScript() const;
};

class ScriptInstanceLUA : public ScriptInstance {
  CV_CLASS(ScriptInstanceLUA, ScriptInstance)
  CV_MASTER(ScriptInstanceLUA)

 public:
  const char* GetClassName() const override { return "ScriptInstanceLUA"; }
  // Runs the master's text at once, not yieldable, with the owner as `this`.
  // A master not loaded yet is loaded first and runs when it is.
  void Execute() override;
};

}  // namespace Corvane
