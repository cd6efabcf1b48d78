#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/models/Heightmap.h"
#include "engine/models/Model.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/dx9/ShaderMaterialDX.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/ComputeManager.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "wyx/Registration.h"

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Child {
  pid_t pid = -1;
  std::string stderrPath;
};

// Starts wyx in dir with its stderr in a file and the given extra environment.
Child StartWyx(const std::string& dir, const std::vector<std::string>& env, const std::vector<std::string>& args) {
  Child child;
  child.stderrPath = dir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("SDL_VIDEODRIVER=", 0) == 0 || s.rfind("CORVANE_LOG_LEVEL=", 0) == 0 || s.rfind("DISPLAY=", 0) == 0)
      continue;
    bool replaced = false;  // by a value of the caller's
    for (const std::string& e : env) replaced = replaced || s.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0;
    if (replaced) continue;
    envStrings.push_back(s);
  }
  for (const std::string& e : env) envStrings.push_back(e);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {WYX_BINARY};
  for (const std::string& a : args) argStrings.push_back(a);
  argStrings.push_back("-noshadercache");  // the demo folder is the source tree's
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (posix_spawn(&child.pid, WYX_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int WaitFor(pid_t pid, int timeoutMs) {
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Polls until ready() holds or timeoutMs pass; false on the timeout or when the
// child ends first.
template <class Ready>
bool WaitUntil(pid_t pid, int timeoutMs, Ready ready) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (ready()) return true;
    if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The readiness line the engine logs (debug level) after its first frame.
bool WaitForReadyLine(const Child& child, int timeoutMs) {
  return WaitUntil(child.pid, timeoutMs,
                   [&] { return ReadFile(child.stderrPath).find("Main loop running") != std::string::npos; });
}

// At the default log level nothing is written: ready once the quit signals
// are caught (SigCgt in /proc holds the SIGINT bit).
bool WaitForQuitHandler(pid_t pid, int timeoutMs) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  return WaitUntil(pid, timeoutMs, [&] {
    const std::string text = ReadFile(status);
    const size_t at = text.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long caught = std::strtoull(text.c_str() + at + 7, nullptr, 16);
    return (caught & (1ull << (SIGINT - 1))) != 0;
  });
}

// An application class of a game that keeps the engine's onCreate.
class ReplacementApplication : public Corvane::Application {
 public:
  const char* GetClassName() const override { return "ReplacementApplication"; }
};

class WyxProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wyx-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_sDir = tmpl;
    mkdir((m_sDir + "/base").c_str(), 0700);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + m_sDir + "'";
    [[maybe_unused]] int r = std::system(cmd.c_str());
  }
  std::string m_sDir;
};

}  // namespace

TEST_F(WyxProcess, RunsOffscreenAndEndsCleanlyOnSigterm) {
  Child child = StartWyx(m_sDir, {"SDL_VIDEODRIVER=offscreen", "CORVANE_LOG_LEVEL=0"}, {"-windowed"});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForReadyLine(child, 20000)) << "wyx ended or hung before its main loop ran: "
                                               << ReadFile(child.stderrPath);
  ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "wyx ended before it was asked to: "
                                                     << ReadFile(child.stderrPath);
  kill(child.pid, SIGTERM);
  const int status = WaitFor(child.pid, 20000);
  const std::string err = ReadFile(child.stderrPath);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(err.find("Objects still has references"), std::string::npos) << err;
  const size_t first = err.find("Uninitializing Plugins...");
  const size_t second = err.find("All Plugins Uninitialized");
  ASSERT_NE(first, std::string::npos) << err;
  ASSERT_NE(second, std::string::npos) << err;
  EXPECT_LT(first, second);
}

TEST_F(WyxProcess, StaysQuietAtTheDefaultLogLevel) {
  Child child = StartWyx(m_sDir, {"SDL_VIDEODRIVER=offscreen"}, {});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForQuitHandler(child.pid, 20000)) << ReadFile(child.stderrPath);
  kill(child.pid, SIGINT);
  const int status = WaitFor(child.pid, 20000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(child.stderrPath).find("Uninitializing Plugins..."), std::string::npos);
  EXPECT_EQ(ReadFile(child.stderrPath).find("Main loop running"), std::string::npos);
}

// A crash dump goes to the user's state folder, made on first use with the
// user's own permissions; nothing lands in or beside the data folder.
TEST_F(WyxProcess, ACrashDumpGoesToTheUsersStateFolder) {
  const std::string state = m_sDir + "/user-state";
  Child child = StartWyx(m_sDir, {"SDL_VIDEODRIVER=offscreen", "XDG_STATE_HOME=" + state}, {});
  ASSERT_GT(child.pid, 0);
  // The crash handler is in place before the quit signals.
  ASSERT_TRUE(WaitForQuitHandler(child.pid, 20000)) << ReadFile(child.stderrPath);
  kill(child.pid, SIGSEGV);
  const int status = WaitFor(child.pid, 20000);
  ASSERT_TRUE(WIFSIGNALED(status)) << ReadFile(child.stderrPath);
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  std::vector<std::string> dumps;
  DIR* folder = opendir((state + "/wyx").c_str());
  ASSERT_NE(nullptr, folder) << ReadFile(child.stderrPath);
  while (dirent* entry = readdir(folder))
    if (std::string(entry->d_name).rfind("GAME_CRASH-", 0) == 0) dumps.push_back(entry->d_name);
  closedir(folder);
  EXPECT_EQ(1u, dumps.size());
  struct stat info;
  ASSERT_EQ(0, stat((state + "/wyx").c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777u);
  // The run's folder holds the data folder, the child's stderr and the user folder, nothing else.
  std::vector<std::string> names;
  const std::string folders[] = {m_sDir, m_sDir + "/base"};
  for (const std::string& at : folders) {
    DIR* dir = opendir(at.c_str());
    ASSERT_NE(nullptr, dir);
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(at + "/" + entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {m_sDir + "/base", m_sDir + "/stderr.txt", state};
  EXPECT_EQ(expected, names);
}

// Every type name of the engine's two lists and the game's list, in the order
// of first registration: a name's position is its type index.
const char* const kListedTypeNames[] = {
    // The engine's first list.
    "IXML", "FileSystem", "File", "ZFile", "FilePak", "Profiler", "ImageManager", "Image", "ImageLoaderJPEG",
    "ImageLoaderTGA", "ImageLoaderPNG", "ImageLoaderDDS", "TextureImage", "ImageBlitter", "ResourceLoader",
    "ScriptManager", "Script", "ScriptInstance", "ScriptKernel", "Application", "EditorCamera", "ResourceManager",
    "Resource", "ResourceInstance", "Input", "Renderer", "ShaderManager", "Shader", "ShaderInstance",
    "ImmediateRenderer", "RenderScene", "PostProcess", "ShaderConstantBuffer", "TextureManager", "BaseTexture",
    "Texture", "TextureInstance", "RenderTexture", "ColorTexture", "DynamicTexture", "MaterialManager",
    "MaterialInstance", "Material", "BasicMaterial", "BlinnMaterial", "ShaderMaterial", "LightManager", "Light",
    "LightInstance", "PathManager", "Path", "PathInstance", "FontManager", "IFontFT", "Font", "FontInstance", "GUI",
    "SceneManager", "Scene", "Entity", "Actor", "Camera", "SceneTree", "EntityTemplateManager", "EntityTemplate",
    "EntityTemplateInstance", "ActorTemplate", "ActorTemplateInstance", "EntityResourceManager", "SkinModelManager",
    "SkinModel", "SkinModelInstance",
    // The engine's second list.
    "JobManager", "MeshGenerator", "UserDataManager", "UserData", "UserDataInstance", "MeshResourceManager",
    "MeshPrimitive", "MeshPrimitiveInstance", "MeshResource", "MeshResourceInstance", "UserMesh", "UserMeshInstance",
    "ModelManager", "Model", "ModelInstance", "HeightmapManager", "Heightmap", "HeightmapInstance", "ParticleManager",
    "Particle", "ShaderParticle", "ParticleInstance", "ShaderParticleInstance", "SoundManager", "Sound",
    "SoundInstance", "IAudioStreamWAV", "IAudioStreamOGG", "PhysicManager", "PhysicRigidBody", "PhysicCharacter",
    "PhysicCharacterInstance", "PhysicGhostObject", "PhysicGhostObjectInstance", "PhysicBody", "PhysicBodyInstance",
    "ComputeManager", "ComputePlatform",
    // The game's list.
    "Config", "Game", "CharacterManager", "CharacterResourceInstance", "CharacterResource", "AchievementsManager",
    "AchievementResourceInstance", "AchievementResource", "LeaderboardResource", "LeaderboardResourceInstance",
    "ShootManager", "WeaponManager", "WeaponInstance", "Weapon", "Inventory", "FiredParticle",
    "FiredParticleInstance", "FiredTrails", "FiredTrailsInstance", "CreatureSpawner", "Character", "Player", "Turret",
    "GameCamera", "CameraNode", "GameCameraNode", "UltraCameraNode", "GameActor", "GameActorExtension", "Map",
    "BloodParticle", "EffectEntity", "MapActor", "Objective", "SpotLight", "MapPath", "MapRoad", "ActionableActor",
    "ActionableDoor", "PickupeableActor", "PickupsBox", "Checkpoint", "Area", "AreaTrigger", "TimerTrigger",
    "ConditionTrigger", "GroundMesh", "Teleporter", "MeshBullet", "FiredDecal", "VolatileMapObject", "FiredMaterial",
    "FiredMaterialInstance", "GrassMaterial", "ParticleMaterial", "ParticleMaterialInstance",
    "HeightmapMaterialInstance", "HeightmapMaterial", "ColorCorrection", "ColorCorrectionInstance", "StringResource",
    "StringResourceInstance", "EffectEntityTemplate", "EffectEntityTemplateInstance", "MapActorTemplate",
    "MapActorTemplateInstance", "AIManager", "AIController", "NetworkManager", "ActionsManager", "ActionData",
    "ObjectiveSystem",
};

Corvane::Plugins* RunTheLists() {
  Corvane::ResetTypeRegistry();
  Corvane::Plugins* root = new Corvane::Plugins();
  CreateSingletons(root);
  RegisterGamePlugins(root);
  return root;
}

TEST(WyxRegistration, TheListsFillTheTree) {
  Corvane::Plugins* root = RunTheLists();
  EXPECT_NE(dynamic_cast<Corvane::Application*>(root->GetChild("Application")), nullptr);
  EXPECT_NE(root->GetChild("Input"), nullptr);
  EXPECT_NE(root->GetChild("Renderer"), nullptr);
  EXPECT_NE(dynamic_cast<Corvane::JobManager*>(root->GetChild("JobManager")), nullptr);
  Corvane::PluginNode* compute = root->GetChild("ComputeManager");
  ASSERT_NE(compute, nullptr);
  EXPECT_NE(compute->GetChild("ComputePlatform"), nullptr);
  root->Delete();
}

// The leading run of listed names that the program registers has exactly the
// listed indices; after the first name it does not register yet, the rest
// keep their order. Every index the program hands out belongs to a listed name.
TEST(WyxRegistration, TypeIndicesFollowTheListedOrder) {
  Corvane::Plugins* root = RunTheLists();
  constexpr int32_t kListed = static_cast<int32_t>(sizeof(kListedTypeNames) / sizeof(kListedTypeNames[0]));
  ASSERT_EQ(kListed, 182);
  int32_t leadingRun = 0;
  bool inRun = true;
  Corvane::TypeId last = -1;
  int32_t registered = 0;
  for (int32_t i = 0; i < kListed; ++i) {
    const Corvane::TypeId id = Corvane::FindTypeId(kListedTypeNames[i]);
    if (id < 0) {
      inRun = false;
      continue;
    }
    ++registered;
    if (inRun) {
      EXPECT_EQ(id, i) << kListedTypeNames[i];
      leadingRun = i + 1;
    } else {
      EXPECT_GT(id, last) << kListedTypeNames[i] << " comes before a name listed earlier";
    }
    last = id;
  }
  EXPECT_GE(leadingRun, 6) << "IXML to Profiler hold indices 0 to 5";
  EXPECT_EQ(registered, Corvane::GetTypeCount()) << "a type index for a name that is not listed";
  root->Delete();
}

TEST(WyxRegistration, TheApplicationsOnCreateFilesTheEditorCamera) {
  Corvane::ResetTypeRegistry();
  Corvane::Plugins* root = new Corvane::Plugins();
  CreateSingletons(root);
  Corvane::PluginNode* app = root->GetChild("Application");
  ASSERT_NE(app, nullptr);
  Corvane::PluginNode* first = app->GetChild("EditorCamera");
  ASSERT_NE(first, nullptr);
  // A replacement application that keeps the inherited onCreate files a new one.
  Corvane::Application* replacement = Corvane::RegisterPlugin<ReplacementApplication>(root);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(root->GetChild("Application"), replacement);
  Corvane::PluginNode* second = replacement->GetChild("EditorCamera");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "the adopted editor camera was replaced by the onCreate's";
  EXPECT_EQ(Corvane::FindTypeId("EditorCamera"), Corvane::FindTypeId("Application") + 1);
  root->Delete();
}

// Materials, models, height maps and colour corrections filed where the lists
// put them; the shader material made by name is the Direct3D 9 one.
TEST(WyxRegistration, ShaderMaterialsModelsHeightmapsAndColourCorrectionsAreFiled) {
  Corvane::Plugins* root = RunTheLists();
  Corvane::PluginNode* materials = root->GetChild("MaterialManager");
  ASSERT_NE(materials, nullptr);
  EXPECT_NE(dynamic_cast<Corvane::DX9::ShaderMaterialDX*>(materials->GetChild("ShaderMaterial")), nullptr);
  Corvane::PluginNode* models = root->GetChild("ModelManager");
  ASSERT_NE(dynamic_cast<Corvane::ModelManager*>(models), nullptr);
  EXPECT_NE(models->GetChild("ModelInstance"), nullptr);
  Corvane::PluginNode* maps = root->GetChild("HeightmapManager");
  ASSERT_NE(dynamic_cast<Corvane::HeightmapManager*>(maps), nullptr);
  EXPECT_NE(maps->GetChild("HeightmapInstance"), nullptr);
  Corvane::PluginNode* userData = root->GetChild("UserDataManager");
  ASSERT_NE(userData, nullptr);
  Corvane::PluginNode* grade = userData->GetChild("ColorCorrection");
  ASSERT_NE(dynamic_cast<Corvane::ColorCorrection*>(grade), nullptr);
  EXPECT_NE(grade->GetChild("ColorCorrectionInstance"), nullptr);
  root->Delete();
}

// Skinned models made by name are the Cal3D classes, filed under the manager.
TEST(WyxRegistration, SkinnedModelsByNameAreTheCal3DClasses) {
  Corvane::Plugins* root = RunTheLists();
  Corvane::PluginNode* manager = root->GetChild("SkinModelManager");
  ASSERT_NE(dynamic_cast<Corvane::SkinModelManager*>(manager), nullptr);
  EXPECT_NE(dynamic_cast<Corvane::SkinModelCal*>(manager->GetChild("SkinModel")), nullptr);
  EXPECT_NE(dynamic_cast<Corvane::SkinModelInstanceCal*>(manager->GetChild("SkinModelInstance")), nullptr);
  root->Delete();
}

// The game's masters sit under the node that manages them: the effect and map
// actor templates are user data (their list is "UserData"), the action data
// belongs to the actions manager, and the extension is a root master beside
// the game actor, not an entity master of the scene manager.
TEST(WyxRegistration, GameMastersAreFiledUnderTheirManagers) {
  Corvane::Plugins* root = RunTheLists();
  struct Case {
    const char* parent;  // "" for the root
    const char* child;
    bool filed;
  } cases[] = {
      {"UserDataManager", "EffectEntityTemplate", true},
      {"UserDataManager", "EffectEntityTemplateInstance", true},
      {"UserDataManager", "MapActorTemplate", true},
      {"UserDataManager", "MapActorTemplateInstance", true},
      {"EntityTemplateManager", "EffectEntityTemplate", false},
      {"EntityTemplateManager", "MapActorTemplate", false},
      {"ActionsManager", "ActionData", true},
      {"", "ActionData", false},
      {"", "GameActor", true},
      {"", "GameActorExtension", true},
      {"SceneManager", "GameActorExtension", false},
  };
  for (const Case& c : cases) {
    Corvane::PluginNode* parent = *c.parent ? root->GetChild(c.parent) : root;
    ASSERT_NE(parent, nullptr) << c.parent;
    EXPECT_EQ(parent->GetChild(c.child) != nullptr, c.filed) << c.parent << " / " << c.child;
  }
  EXPECT_EQ(Corvane::FindTypeId("GameActorExtension"), Corvane::FindTypeId("GameActor") + 1);
  root->Delete();
}
