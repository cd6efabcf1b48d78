// Reads arbitrary bytes as the resource list of every manager (paths,
// templates, lights, user data with the effect and map actor templates,
// sounds, weapons, characters, textures, materials, meshes, models, particle
// systems, physics, scripts, skinned models, shaders, fonts and height maps),
// with a path file the lists may name ("fuzz"): the input is the
// list text, then optionally "\n#PATH#\n" and the bytes of that path file.
// The masters are read at the managers' Init, bound at all-plug-ins-init,
// asked for points and deleted at shut-down.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzEngine.h"
#include "engine/resources/Path.h"
#include "engine/resources/Resource.h"
#include "game/weapons/Weapon.h"

namespace {

void Frame(uint64_t frame) {
  Corvane::PathManager* paths = Corvane::PathManager::Get();
  if (!paths || frame != 1) return;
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
  for (const char* name : kLists)
    FuzzEngine::WriteDataFile(name, reinterpret_cast<const uint8_t*>(list.data()), list.size());
  FuzzEngine::WriteDataFile("resources/paths/fuzz.path", reinterpret_cast<const uint8_t*>(path.data()), path.size());
  FuzzEngine::Run(2, &Frame);
  return 0;
}
