// The demo rig as the program finds it: the skinned-model manager reads
// "resources/SkinModel.xml" from the data folder through the file system.
#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/XML.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/resources/filesystem/FileSystem.h"

using namespace Corvane;

// Builds the plug-in tree over the real data folder. The model is looked up by its name in the
// list and loaded by hand, so the checks run on a finished load.
TEST(SkinDemoData, TheRigOfTheListLoadsWithItsWalk) {
  ResetTypeRegistry();
  FileSystem::SetRootOverride(CORVANE_DATA_DIR "/base/");
  Plugins* root = new Plugins();
  RegisterPlugin<IXML>(root);
  RegisterPlugin<FileSystem>(root);
  SkinModelManager* manager = RegisterPlugin<SkinModelManager>(root);
  ASSERT_NE(manager, nullptr);
  // The model types are registered under the manager and not under the root, and before the type
  // matrix is built.
  RegisterPlugin<SkinModelCal>(manager);
  RegisterPlugin<SkinModelInstanceCal>(manager);
  BuildTypeMatrix();
  root->CollectPlugins();
  Corvane::Test::ScopedLogCapture log;
  root->Init();
  root->onAllPluginsInit();
  SkinModelCal* rig = dynamic_cast<SkinModelCal*>(manager->Find("Demo/Rig"));
  ASSERT_NE(rig, nullptr);
  // Find only answers the model; its files are read here.
  rig->onLoad();
  ASSERT_TRUE(rig->IsLoaded());
  EXPECT_EQ(rig->GetAnimationId(0, "walk"), rig->GetInitialAnimation());
  ASSERT_NE(rig->GetCallbacks(0, 1), nullptr);
  EXPECT_EQ(rig->GetCallbacks(0, 1)->size(), 1u) << "the rig's onTime line";
  EXPECT_EQ(log.CountContaining("", LOG_ERROR), 0u);
  // The model is unloaded while the tree still stands.
  rig->onUnload();
  root->onPreUninit();
  root->Uninit();
  root->Delete();
  // The override holds for the whole process, so it is taken back for later tests.
  FileSystem::SetRootOverride(nullptr);
}
