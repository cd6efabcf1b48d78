// Reads arbitrary bytes as the resource list of every manager (paths,
// templates, lights, user data with the effect and map actor templates,
// sounds, weapons, characters, textures, materials, meshes, models, particle
// systems, physics, scripts, skinned models, shaders, fonts and height maps),
// with a path file the lists may name ("fuzz"): the input is the
// list text, then optionally "\n#PATH#\n" and the bytes of that path file.
// One engine runs for the whole process; each input is two of its frames.
// As a start and a shut-down would, every manager with a list reads it (as at
// its Init; the document is read once for all of them) and binds the instances
// it named (as at all-plug-ins-init); the masters are asked for points,
// updated for a frame and deleted (as at shut-down, the managers in reverse
// order).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Path.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "game/weapons/Weapon.h"

namespace {

// The managers that read a list, in the order the engine collected them.
std::vector<Corvane::ResourceManager*> ListManagers() {
  std::vector<Corvane::ResourceManager*> managers;
  for (Corvane::PluginNode::PluginEntry* entry : Corvane::Plugins::GetPluginList()) {
    auto* manager = dynamic_cast<Corvane::ResourceManager*>(entry->pNode);
    if (manager && manager->HasResourceList()) managers.push_back(manager);
  }
  return managers;
}

// Deletes every master and pending instance, as at shut-down.
void DropMasters(const std::vector<Corvane::ResourceManager*>& managers) {
  for (size_t i = managers.size(); i-- > 0;) managers[i]->onPreUninit();
}

const char kInputList[] = "resources/fuzz.xml";

void Frame(uint64_t frame) {
  static const std::vector<Corvane::ResourceManager*> s_Managers = ListManagers();
  if (frame == 2) {
    DropMasters(s_Managers);
    return;
  }
  // The engine's start read the lists of the first input already.
  DropMasters(s_Managers);
  // The list is read once, as each manager's Init reads its file, and every
  // manager takes its masters from the same document.
  Corvane::IXML* xml = Corvane::IXML::Get();
  if (Corvane::ITiXMLDoc* doc = xml ? xml->OpenDocument(kInputList) : nullptr) {
    for (Corvane::ResourceManager* manager : s_Managers) manager->LoadListedMasters(doc);
    xml->CloseDocument(doc);
  }
  // Only the binding of what the lists named: the managers' own start-up (a
  // sound device, font back ends) belongs to the engine's start.
  for (Corvane::ResourceManager* manager : s_Managers) manager->Corvane::ResourceManager::onAllPluginsInit();
  Corvane::PathManager* paths = Corvane::PathManager::Get();
  if (!paths) return;
  // Weapons by network number, as the message readers look them up.
  if (WeaponManager* weapons = WeaponManager::Get())
    for (int32_t id : {-1, 0, 1, 7}) weapons->FindWeaponByNetworkID(id);
  for (size_t i = 0; i < paths->GetCount(); ++i) {
    auto* path = dynamic_cast<Corvane::Path*>(paths->GetResourceAt(i));
    if (!path) continue;
    for (float t : {-1.0f, 0.0f, 0.3f, 0.5f, 0.999f, 1.0f, 7.0f}) path->GetPointAt(t);
  }
}

const char kSeparator[] = "\n#PATH#\n";
const char* const kLists[] = {
    "resources/path.xml",          "resources/entitytemplate.xml", "resources/light.xml",
    "resources/userdata.xml",      "resources/sound.xml",          "resources/weapons.xml",
    "resources/characters.xml",    "resources/texture.xml",        "resources/material.xml",
    "resources/mesh.xml",          "resources/model.xml",          "resources/particlesystem.xml",
    "resources/physic.xml",        "resources/script.xml",         "resources/skinmodel.xml",
    "resources/shader.xml",        "resources/font.xml",           "resources/heightmap.xml"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzEngine::Prepare();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find(kSeparator);
  const std::string list = input.substr(0, cut);
  const std::string path = cut == std::string::npos ? std::string() : input.substr(cut + sizeof(kSeparator) - 1);
  // The same list text for every manager: each reads what its classes allow.
  // The engine's start reads each manager's file; later inputs one document.
  static bool s_bStarted = false;
  const auto* text = reinterpret_cast<const uint8_t*>(list.data());
  if (!s_bStarted)
    for (const char* name : kLists) FuzzEngine::WriteDataFile(name, text, list.size());
  s_bStarted = true;
  FuzzEngine::WriteDataFile(kInputList, text, list.size());
  FuzzEngine::WriteDataFile("resources/paths/fuzz.path", reinterpret_cast<const uint8_t*>(path.data()), path.size());
  FuzzEngine::RunInWorld(2, &Frame);
  return 0;
}
