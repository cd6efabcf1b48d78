// A plug-in tree with the script manager and the skinned-model manager, data
// files served from memory, and the demo rig written by the demo maker.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "support/MemoryFileAccess.h"
#include "tools/makedemo/DemoRig.h"

namespace CorvaneTest {

// True when a captured line contains `part`.
inline bool HasLine(const Corvane::Test::ScopedLogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines())
    if (line.sText.find(part) != std::string::npos) return true;
  return false;
}

// Reads in binary mode, so no byte is changed on the way. A file that can't be opened gives an
// empty string.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a new plug-in tree for each test and takes it down again. Masters and instances made
// through the helpers are noted in two lists, and TearDown unloads and deletes them, so a test
// that stops at a failed assertion still leaves nothing behind.
class SkinTree : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::SetFileAccess(&m_Files);
    LoadRig();
    // The type registry is shared by the whole process, so the types of an earlier test go before
    // these are registered.
    Corvane::ResetTypeRegistry();
    m_pRoot = new Corvane::Plugins();
    Corvane::RegisterPlugin<Corvane::ScriptManager>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ScriptKernel>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ScriptManagerLUA>(m_pRoot);
    m_pManager = Corvane::RegisterPlugin<Corvane::SkinModelManager>(m_pRoot);
    ASSERT_NE(m_pManager, nullptr);
    Corvane::RegisterPlugin<Corvane::SkinModelCal>(m_pManager);
    Corvane::RegisterPlugin<Corvane::SkinModelInstanceCal>(m_pManager);
    // Comes after the last registration and before the plug-ins are collected and initialised.
    Corvane::BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pLua = dynamic_cast<Corvane::ScriptManagerLUA*>(Corvane::ScriptManager::Get());
    ASSERT_NE(m_pLua, nullptr);
  }
  void TearDown() override {
    // Instances go before the masters they were made from, and both before the tree.
    for (Corvane::SkinModelInstanceCal* i : m_aInstances) {
      i->onUnload();
      i->Delete();
    }
    for (Corvane::SkinModelCal* m : m_aMasters) {
      m->onUnload();
      m->Delete();
    }
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->Delete();
    // The file map is a member and dies with the fixture, so the global pointer to it is cleared.
    Corvane::SetFileAccess(nullptr);
  }

  // The demo rig's files under "models/rig/".
  void LoadRig() {
    char pattern[] = "/tmp/corvane-skin-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(WriteDemoRig(dir));
    for (const char* f : {"rig.csf", "rig.cmf", "idle.caf", "walk.caf", "rig.txt"}) {
      const std::string host = std::string(dir) + "/models/rig/" + f;
      m_Files.m_Files[std::string("models/rig/") + f] = ReadHostFile(host);
      // Each host file is deleted once it is in memory; the folders can then be removed from the
      // inside out.
      std::remove(host.c_str());
    }
    ::rmdir((std::string(dir) + "/models/rig").c_str());
    ::rmdir((std::string(dir) + "/models").c_str());
    ::rmdir(dir);
  }

  // A master loaded at once from description files (LOD 0 first).
  Corvane::SkinModelCal* Master(std::initializer_list<const char*> files, int32_t initial = -1) {
    auto* m = Corvane::GetPlugin<Corvane::SkinModelCal>();
    m->SetName("TestRig");
    m->SetKeepLoaded(true);
    // Noted before the load, so TearDown finds the master whatever the load does.
    m_aMasters.push_back(m);
    int32_t lod = 0;
    // The place in the list is the LOD number.
    for (const char* f : files) m->StoreFile(lod++, f);
    m->SetInitialAnimation(initial);
    m->onLoad();
    return m;
  }
  Corvane::SkinModelInstanceCal* Instance(Corvane::SkinModelCal* master) {
    auto* i = Corvane::GetPlugin<Corvane::SkinModelInstanceCal>();
    m_aInstances.push_back(i);
    // The instance is bound to its master first; Init and onLoad then work on that model.
    master->InitInstance(i);
    i->Init();
    i->onLoad();
    return i;
  }
  // Evaluates a Lua global with no object as "this".
  int LuaNumber(const char* name) {
    Corvane::Variant v = m_pLua->Evaluate(name, nullptr);
    return v.ToInt();
  }

  // Path to contents; a test adds or replaces a file by assigning to it before it loads a model.
  Corvane::Test::MemoryFileAccess m_Files;
  Corvane::Plugins* m_pRoot = nullptr;
  Corvane::SkinModelManager* m_pManager = nullptr;
  Corvane::ScriptManagerLUA* m_pLua = nullptr;
  std::vector<Corvane::SkinModelCal*> m_aMasters;
  std::vector<Corvane::SkinModelInstanceCal*> m_aInstances;
};

}  // namespace CorvaneTest
