/*
 * Registers the template's properties and defaults, fills templates from script, and hands their
 * values to the entity an instance is attached to. The manager's import finds or creates a
 * resource for each creature type name and runs a script line on it; that line comes back into the
 * resource's own import, which sets type and name and runs a second line to supply the values.
 * Both steps need a script host, and without one the text is simply not run. The manager must have
 * registered its two classes before it can create resources, and it becomes globally reachable in
 * Init.
 */
#include "game/characters/CharacterResource.h"

#include <cstdio>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/Entity.h"
#include "game/characters/CreatureTypes.h"

using namespace Corvane;

CharacterManager* gCharacterManager = nullptr;

namespace {

// Runs the text with the given node as the script's own object, which is how a bare call such as
// ImportFromLua(3) reaches the right resource.
void RunText(const char* text, PluginNode* self) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, self, 0, 0.0f);
}

}  // namespace

// ---------------------------------------------------------------- CharacterResource

CharacterResource::CharacterResource() {
  m_sWeaponBone.Reserve(32);
  m_sActionData.Reserve(32);
  m_sPostAttachScript.Reserve(32);
}

CharacterResource::~CharacterResource() = default;

// Publishes the members under their property names, then sets the starting values. Running this on
// a filled resource would overwrite what the import had put there.
void CharacterResource::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  // The defaults describe a single value with no setter. Properties that need more than a plain
  // store, such as Model or Weapon, pass their own setter.
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                 PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Visual"));
  add(PT_ENUM, "CreatureType", CV_OFFSET(m_iCreatureType), 1, MakeSetter(&CharacterResource::SetCreatureTypeCB));
  add(PT_INT, "ModelVariation", CV_OFFSET(m_iModelVariation));
  add(PT_OBJECT, "Model", CV_OFFSET(m_pModel), 1, MakeSetter(&CharacterResource::SetModelCB));
  add(PT_OBJECT, "BloodFX", CV_OFFSET(m_pBloodFX), 1, MakeSetter(&CharacterResource::SetBloodFXCB));
  add(PT_OBJECT, "SplatMaterial", CV_OFFSET(m_pSplatMaterial));
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  add(PT_FLOAT, "Health", CV_OFFSET(m_fHealth));
  add(PT_FLOAT, "BodyHeat", CV_OFFSET(m_fBodyHeat));
  add(PT_FLOAT, "BodyHeatRecovery", CV_OFFSET(m_fBodyHeatRecovery));
  add(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed));
  add(PT_FLOAT, "TurnRate", CV_OFFSET(m_fTurnRate));
  add(PT_FLOAT, "Weight", CV_OFFSET(m_fWeight));
  add(PT_FLOAT, "AwarenessRadius", CV_OFFSET(m_fAwarenessRadius));
  add(PT_BOOL, "Interactuable", CV_OFFSET(m_bInteractuable));
  add(PT_BOOL, "Invulnerable", CV_OFFSET(m_bInvulnerable));
  add(PT_BOOL, "UnTargeteable", CV_OFFSET(m_bUnTargeteable));
  add(PT_BOOL, "ShowHealth", CV_OFFSET(m_bShowHealth));
  RegisterProperty(typeName, PropertyInfo::Group("Ranged Weapons and melee stuff"));
  add(PT_OBJECT, "Weapon", CV_OFFSET(m_pWeapon), 1, MakeSetter(&CharacterResource::SetWeaponCB));
  add(PT_STRING, "WeaponBone", CV_OFFSET(m_sWeaponBone));
  // The one array here: the count makes the ten slots a single property, reached by element.
  add(PT_OBJECT, "SecondaryWeapons", CV_OFFSET(m_apSecondaryWeapons), SECONDARY_WEAPONS);
  add(PT_FLOAT, "ShootRange", CV_OFFSET(m_fShootRange));
  add(PT_FLOAT, "MeleeRange", CV_OFFSET(m_fMeleeRange));
  add(PT_FLOAT, "MeleeDamage", CV_OFFSET(m_fMeleeDamage));
  add(PT_ENUM, "MeleeDamageType", CV_OFFSET(m_iMeleeDamageType));
  add(PT_OBJECT, "Grenade", CV_OFFSET(m_pGrenade), 1, MakeSetter(&CharacterResource::SetGrenadeCB));
  RegisterProperty(typeName, PropertyInfo::Group("Artificial intelligence and actions"));
  add(PT_ENUM, "AIType", CV_OFFSET(m_iAIType));
  add(PT_FLOAT, "PFTargetOffset", CV_OFFSET(m_fPFTargetOffset));
  RegisterProperty(typeName, PropertyInfo::Group("Physics"));
  add(PT_VECTOR2, "CharSize", CV_OFFSET(m_vCharSize));
  add(PT_STRING, "ActionData", CV_OFFSET(m_sActionData));
  add(PT_STRING, "PostAttachScript", CV_OFFSET(m_sPostAttachScript));
  RegisterFunction(typeName, FunctionInfo("(INT)", "ImportFromLua", "VOID", 0,
                                          MakeHandler(&CharacterResource::ImportFromLuaFN)));

  m_iCreatureType = CreatureTypes::ZOMBIE_BASE;
  m_iModelVariation = 0;
  m_fHealth = m_fBodyHeat = 100.0f;
  m_fBodyHeatRecovery = 0.0f;
  m_fSpeed = m_fTurnRate = 4.0f;
  m_fWeight = 1.0f;
  m_fAwarenessRadius = 50.0f;
  m_bInteractuable = m_bInvulnerable = m_bUnTargeteable = m_bShowHealth = false;
  // The strings have no initial value in the class, so the grip_r and template defaults come from
  // here alone.
  m_sWeaponBone = "grip_r";
  m_fShootRange = 15.0f;
  m_fMeleeRange = 2.0f;
  m_fMeleeDamage = 10.0f;
  m_iMeleeDamageType = 0;
  m_iAIType = 0;
  m_fPFTargetOffset = 1.0f;
  m_vCharSize = Vector2(0.5f, 1.8f);
  m_sActionData = "template";
  m_sPostAttachScript = "";
}

void CharacterResource::SetCreatureTypeCB(const Variant* value, uint32_t) {
  // Stored as converted, with no range test; a null value keeps the old type. ImportFromLua tests
  // the range before it uses the type as an index.
  if (value) m_iCreatureType = value->ToEnum(CreatureTypes::NAMES);
}

void CharacterResource::SetModelCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Model", &m_pModel, element, value);
}

void CharacterResource::SetBloodFXCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("BloodFX", &m_pBloodFX, element, value);
}

void CharacterResource::SetWeaponCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Weapon", &m_pWeapon, element, value);
}

void CharacterResource::SetGrenadeCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Grenade", &m_pGrenade, element, value);
}

void CharacterResource::ImportFromLua(int32_t index) {
  // The unsigned comparison covers both ends: -1 turns into 4294967295 and is refused like any
  // number from COUNT up.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(CreatureTypes::COUNT)) return;
  m_iCreatureType = index;
  // The name must be the creature type's name, because FindType and the manager's import look
  // resources up by it.
  SetName(String(CreatureTypes::NAMES[index]));
  char text[48];
  std::snprintf(text, sizeof(text), "SetCreatureValues(%i)", index);
  RunText(text, this);
}

Variant* CharacterResource::ImportFromLuaFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  // Without an argument the resource is refilled as the type it already has.
  ImportFromLua(argc >= 1 ? argv[0].ToInt() : m_iCreatureType);
  return result;
}

// ---------------------------------------------------------------- CharacterResourceInstance

bool CharacterResourceInstance::CanDelete() {
  // Deletion waits until nothing depends on the instance and no loading work is attached to it.
  return GetDependentCount() == 0 && GetLoadableWork() == nullptr;
}

// The base attach runs first, then the master's attributes are copied to the entity. A null entity
// or a master of another class skips the copy.
void CharacterResourceInstance::onAttach(Entity* entity) {
  EntityResourceInstance::onAttach(entity);
  if (CharacterResource* master = GetCharacterResource())
    if (entity) entity->CopyAttributes(master);
}

// ---------------------------------------------------------------- CharacterManager

CharacterManager::CharacterManager() = default;

CharacterManager::~CharacterManager() {
  // Cleared only when it points at this manager, so destroying another one does not unhook the
  // manager in use.
  if (gCharacterManager == this) gCharacterManager = nullptr;
}

CharacterManager* CharacterManager::Get() { return gCharacterManager; }

void CharacterManager::RegisterProperties(const char* typeName) {
  EntityResourceManager::RegisterProperties(typeName);
  RegisterFunction(typeName,
                   FunctionInfo("()", "ImportFromLua", "VOID", 0, MakeHandler(&CharacterManager::ImportFromLuaFN)));
}

// Ties both classes to this manager, so that the import can ask for a CharacterResource by its
// type name.
void CharacterManager::onCreate() {
  RegisterPlugin<CharacterResourceInstance>(this);
  RegisterPlugin<CharacterResource>(this);
}

void CharacterManager::Init() {
  // Set before the base Init, so that code reached while the Characters list is read can already
  // use Get.
  gCharacterManager = this;
  // The base takes the manager's number, runs the plug-in Init, files the
  // manager among the resource managers and reads the "Characters" list.
  EntityResourceManager::Init();
}

// Turns the type number into a name and looks that up. A number without a name, a name without a
// resource and a resource of another class each give null.
CharacterResource* CharacterManager::FindType(int32_t creatureType) {
  const char* name = CreatureTypes::GetName(creatureType);
  return name ? dynamic_cast<CharacterResource*>(Find(name)) : nullptr;
}

// For type 3 this runs ImportFromLua(3) on the resource of that name, which in turn runs
// SetCreatureValues(3). Repeating the import refills existing resources instead of adding new
// ones.
void CharacterManager::ImportFromLua() {
  for (uint32_t i = 0; i < static_cast<uint32_t>(CreatureTypes::COUNT); ++i) {
    CharacterResource* resource = ptr_cast<CharacterResource>(Find(CreatureTypes::NAMES[i]));
    if (!resource) resource = ptr_cast<CharacterResource>(GetOrCreate(CreatureTypes::NAMES[i], "CharacterResource"));
    // A type whose resource cannot be created is passed over, and the remaining types are still
    // imported.
    if (!resource) continue;
    char text[40];
    std::snprintf(text, sizeof(text), "ImportFromLua(%u)", i);
    RunText(text, resource);
  }
}

Variant* CharacterManager::ImportFromLuaFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  ImportFromLua();
  return result;
}
