// The engine's files from the demo data folder (data/base), read-only (the
// tests' in-memory files reading through to it), and a tree with one
// resource manager that reads them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "support/MemoryFileAccess.h"

namespace CorvaneTest {

class DemoFiles : public Corvane::Test::MemoryFileAccess {
 public:
  DemoFiles() {
    ReadThrough(CORVANE_DATA_DIR "/base/");
    RefuseWrites();
  }
};

// A manager of type Manager over the demo files and one new resource of type
// Resource made through it (unloaded and deleted at the end).
template <class Manager, class Resource>
class DemoResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::SetFileAccess(&m_Files);
    Corvane::ResetTypeRegistry();
    m_pRoot = new Corvane::Plugins();
    RegisterExtra();
    m_pManager = Corvane::RegisterPlugin<Manager>(m_pRoot);
    Corvane::BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pResource = dynamic_cast<Resource*>(Corvane::GetPlugin<Resource>());
  }
  void TearDown() override {
    if (m_pResource) {
      if (m_pResource->IsLoaded()) m_pResource->onUnload();
      m_pResource->Delete();
    }
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->Delete();
    Corvane::SetFileAccess(nullptr);
  }
  // Services the resource needs, registered before its manager.
  virtual void RegisterExtra() {}

  DemoFiles m_Files;
  Corvane::Plugins* m_pRoot = nullptr;
  Manager* m_pManager = nullptr;
  Resource* m_pResource = nullptr;
};

}  // namespace CorvaneTest
