/*
 * Describes a game character to the script system and carries out the script calls made on it.
 * RegisterProperties publishes fields by offset and handlers by name, then writes the defaults.
 * The handlers work directly on the character's fields or pass the request on to the action
 * runner, the AI or the game's voice playback, and each gives its answer by filling result and
 * returning it. FillRecord copies position, size and team into an actor record, so code that
 * changes one of those fields calls RefreshRecords afterwards. The script helpers do nothing when
 * there is no script host.
 */
#include "game/characters/Character.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/CreatureTypes.h"
#include "engine/resources/SceneLeave.h"

using namespace Corvane;
using CharacterHelpers::FloatBits;

Character::Character() {
  // Added with OR, so the flags set by the base constructors stay.
  m_uNodeFlags |= NODE_FLAG_CHARACTER;
  m_sWeaponBone.Reserve(32);
  // The first ATTACHMENT_RESERVE attachments can be added without the storage growing and moving
  // those already there.
  m_aAttachments.reserve(ATTACHMENT_RESERVE);
  for (TrackedAnimation& tracked : m_aTracked) tracked = TrackedAnimation();
}

Character::~Character() {
  // What onRemoveFromScene did not get to (a character never in a scene).
  DetachAll();
  if (m_pHealthWidget) RemoveHealthWidget();
  if (Entity* splash = m_pWadingSplash) {
    // The field is cleared before the release, so anything Release sets off that looks at this
    // character finds no splash rather than one on its way out.
    m_pWadingSplash = nullptr;
    splash->Release();
  }
}

// Works on a live instance: it registers the base class first, then this class's properties and
// methods, and last overwrites this object's fields with the defaults. A value set before this
// call is lost if it is among them. Each type constant must match the real type of its field,
// because the registry is given only an offset.
void Character::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  // Most properties are one value and need no setter. A setter is named where a write has to do
  // more than store the value: TeamID also refreshes the records, and BodyHeat also resets the
  // pending heat and its timer.
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                 PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Visual"));
  add(PT_ENUM, "CreatureType", CV_OFFSET(m_iCreatureType), 1, MakeSetter(&Character::SetCreatureTypeCB));
  add(PT_INT, "ModelVariation", CV_OFFSET(m_iModelVariation), 1, MakeSetter(&Character::SetModelVariationCB));
  add(PT_OBJECT, "Model", CV_OFFSET(m_pModel), 1, MakeSetter(&Character::SetModelCB));
  add(PT_OBJECT, "BloodFX", CV_OFFSET(m_pBloodFX), 1, MakeSetter(&Character::SetBloodFXCB));
  add(PT_OBJECT, "SplatMaterial", CV_OFFSET(m_pSplatMaterial));
  add(PT_OBJECT, "CharacterTemplate", CV_OFFSET(m_pCharacterTemplate), 1,
      MakeSetter(&Character::SetCharacterTemplateCB));
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  add(PT_INT, "TeamID", CV_OFFSET(m_iTeamID), 1, MakeSetter(&Character::SetTeamIDCB));
  add(PT_INT, "Stage", CV_OFFSET(m_iStage));
  add(PT_FLOAT, "Health", CV_OFFSET(m_fHealth));
  add(PT_FLOAT, "BodyHeat", CV_OFFSET(m_fBodyHeat), 1, MakeSetter(&Character::SetBodyHeatCB));
  add(PT_FLOAT, "BodyHeatRecovery", CV_OFFSET(m_fBodyHeatRecovery));
  add(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed));
  add(PT_FLOAT, "TurnRate", CV_OFFSET(m_fTurnRate));
  add(PT_FLOAT, "Weight", CV_OFFSET(m_fWeight));
  add(PT_FLOAT, "AwarenessRadius", CV_OFFSET(m_fAwarenessRadius));
  // One property covers the whole array: the offset is that of the first element and the count is
  // DAMAGE_TYPES, so the factors must stay contiguous floats.
  add(PT_FLOAT, "DamageTypeFactors", CV_OFFSET(m_afDamageTypeFactors), DAMAGE_TYPES);
  add(PT_BOOL, "Interactuable", CV_OFFSET(m_bInteractuable));
  add(PT_BOOL, "Invulnerable", CV_OFFSET(m_bInvulnerable));
  add(PT_BOOL, "UnTargeteable", CV_OFFSET(m_bUnTargeteable));
  add(PT_BOOL, "ShowHealth", CV_OFFSET(m_bShowHealth));
  add(PT_BOOL, "Saveable", CV_OFFSET(m_bSaveableFlag));
  RegisterProperty(typeName, PropertyInfo::Group("Ranged Weapons and melee stuff"));
  add(PT_OBJECT, "Weapon", CV_OFFSET(m_pWeapon), 1, MakeSetter(&Character::SetWeaponCB));
  add(PT_OBJECT, "WeaponModel", CV_OFFSET(m_pWeaponModel), 1, MakeSetter(&Character::SetWeaponModelCB));
  add(PT_STRING, "WeaponBone", CV_OFFSET(m_sWeaponBone));
  add(PT_OBJECT, "SecondaryWeapons", CV_OFFSET(m_apSecondaryWeapons), SECONDARY_WEAPONS,
      MakeSetter(&Character::SetSecondaryWeaponsCB));
  add(PT_OBJECT, "SecondaryWeaponModels", CV_OFFSET(m_apSecondaryWeaponModels), SECONDARY_WEAPONS,
      MakeSetter(&Character::SetSecondaryWeaponModelsCB));
  add(PT_FLOAT, "ShootRange", CV_OFFSET(m_fShootRange));
  add(PT_FLOAT, "MeleeRange", CV_OFFSET(m_fMeleeRange));
  add(PT_FLOAT, "MeleeDamage", CV_OFFSET(m_fMeleeDamage));
  add(PT_ENUM, "MeleeDamageType", CV_OFFSET(m_iMeleeDamageType));
  add(PT_OBJECT, "Grenade", CV_OFFSET(m_pGrenade), 1, MakeSetter(&Character::SetGrenadeCB));
  RegisterProperty(typeName, PropertyInfo::Group("Artificial intelligence and actions"));
  add(PT_ENUM, "AIType", CV_OFFSET(m_iAIType), 1, MakeSetter(&Character::SetAITypeCB));
  add(PT_FLOAT, "PFTargetOffset", CV_OFFSET(m_fPFTargetOffset));
  RegisterProperty(typeName, PropertyInfo::Group("Physics"));
  add(PT_VECTOR2, "CharSize", CV_OFFSET(m_vCharSize), 1, MakeSetter(&Character::SetCharSizeCB));
  add(PT_OBJECT, "PhysicBody", CV_OFFSET(m_pPhysicBody), 1, MakeSetter(&Character::SetPhysicBodyCB));
  add(PT_OBJECT, "PhysicBodyAux", CV_OFFSET(m_pPhysicBodyAux), 1, MakeSetter(&Character::SetPhysicBodyAuxCB));
  RegisterProperty(typeName, PropertyInfo::Group("Misc res"));
  add(PT_OBJECT, "MiscRes", CV_OFFSET(m_apMiscRes), MISC_RES, MakeSetter(&Character::SetMiscResCB));

  // The handlers below test argc themselves before reading argv, so a script may pass fewer
  // arguments than the signature lists.
  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(FLOAT, FLOAT)", "SetHealth", "VOID", 2, MakeHandler(&Character::SetHealthFN));
  method("(INT,OBJECT)", "SetChild", "VOID", 2, MakeHandler(&Character::SetChildFN));
  method("()", "GetSpawner", "OBJECT", 0, MakeHandler(&Character::GetSpawnerFN));
  method("()", "GetAI", "OBJECT", 0, MakeHandler(&Character::GetAIFN));
  method("()", "Kill", "VOID", 0, MakeHandler(&Character::KillFN));
  method("(INT,FLOAT,FLOAT,FLOAT,FLOAT)", "RunAction", "VOID", 5, MakeHandler(&Character::RunActionFN));
  method("(INT,INT,INT,INT,INT)", "RunActionInt", "VOID", 5, MakeHandler(&Character::RunActionIntFN));
  method("()", "DropWeapon", "VOID", 0, MakeHandler(&Character::DropWeaponFN));
  method("(OBJECT, STRING, VECTOR3, QUATERNION)", "AddFX", "OBJECT", 4, MakeHandler(&Character::AddFXFN));
  method("(OBJECT, STRING, VECTOR3, QUATERNION)", "HasFX", "BOOL", 4, MakeHandler(&Character::HasFXFN));
  method("(OBJECT)", "ShootUltra", "VOID", 1, MakeHandler(&Character::ShootUltraFN));
  method("(VECTOR2)", "Size", "VOID", 1, MakeHandler(&Character::SizeFN));
  method("(FLOAT)", "ModelOffsetZ", "VOID", 0, MakeHandler(&Character::ModelOffsetZFN));
  method("(FLOAT)", "ModelOffsetX", "VOID", 0, MakeHandler(&Character::ModelOffsetXFN));
  method("()", "GetYaw", "FLOAT", 0, MakeHandler(&Character::GetYawFN));
  method("()", "GetForward", "VECTOR2", 0, MakeHandler(&Character::GetForwardFN));
  method("()", "GetStuckTime", "FLOAT", 0, MakeHandler(&Character::GetStuckTimeFN));
  method("()", "GetHealthPercentual", "FLOAT", 0, MakeHandler(&Character::GetHealthPercentualFN));
  method("(STRING)", "GetBoneTransform", "STRUCT", 1, MakeHandler(&Character::GetBoneTransformFN));
  method("()", "SetAlphaFactor", "VOID", 0, MakeHandler(&Character::SetAlphaFactorFN));
  method("(INT,INT,FLOAT,FLOAT)", "PlayAnim", "VOID", 4, MakeHandler(&Character::PlayAnimFN));
  method("(INT,INT,FLOAT,FLOAT)", "PlayAnimLoop", "VOID", 4, MakeHandler(&Character::PlayAnimLoopFN));
  method("(INT,INT,FLOAT,FLOAT,FLOAT)", "BlendAnim", "VOID", 5, MakeHandler(&Character::BlendAnimFN));
  method("(INT,INT,FLOAT,FLOAT,FLOAT)", "BlendAnimLoop", "VOID", 5, MakeHandler(&Character::BlendAnimLoopFN));
  method("(INT,INT,FLOAT,FLOAT)", "StopAnim", "VOID", 4, MakeHandler(&Character::StopAnimFN));
  method("(INT,FLOAT,FLOAT)", "StopAnimChannel", "VOID", 3, MakeHandler(&Character::StopAnimChannelFN));
  method("(FLOAT,FLOAT)", "StopAllAnims", "VOID", 2, MakeHandler(&Character::StopAllAnimsFN));
  method("(STRING)", "Play3D", "VOID", 1, MakeHandler(&Character::Play3DFN));

  // The defaults every new character starts with.
  m_iCreatureType = CreatureTypes::ZOMBIE_BASE;
  m_iModelVariation = 0;
  m_iTeamID = m_iStage = 0;
  m_fHealth = m_fBodyHeat = 100.0f;
  m_fBodyHeatRecovery = 0.0f;
  m_fSpeed = m_fTurnRate = 4.0f;
  m_fWeight = 1.0f;
  m_fAwarenessRadius = 50.0f;
  for (float& factor : m_afDamageTypeFactors) factor = 1.0f;
  m_bInteractuable = m_bInvulnerable = m_bUnTargeteable = m_bShowHealth = false;
  m_bSaveableFlag = true;
  m_sWeaponBone = "grip_r";
  m_fShootRange = 15.0f;
  m_fMeleeRange = 2.0f;
  m_fMeleeDamage = 10.0f;
  m_iMeleeDamageType = 0;
  m_iAIType = 0;
  m_fPFTargetOffset = 1.0f;
  // Width, then height. FillRecord turns this default into a radius of 0.25 and a height of 1.8.
  m_vCharSize = Vector2(0.5f, 1.8f);
  // The defaults went straight into the fields, past the setters, so the records are brought up to
  // date once here, after the last of them.
  RefreshRecords();
}

// The base part is written first, so what follows adds to it or replaces it.
void Character::FillRecord(ActorRecord* out) const {
  GameActor::FillRecord(out);
  // The y offset is subtracted while x and z are added: at position (10, 5, 2) an offset of (1, 1,
  // 0) gives a foot point of (11, 4, 2). The offset is applied along the world axes and does not
  // turn with the character.
  out->vFoot = m_vPos + Vector3(m_vModelOffset.x, -m_vModelOffset.y, m_vModelOffset.z);
  out->fHeight = m_vCharSize.y;
  out->fRadius = m_vCharSize.x * 0.5f;
  out->iTeam = m_iTeamID;
}

void Character::SetTeamIDCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_iTeamID = value->ToInt();
  RefreshRecords();
}

// The order of the tests is the rule. A player is never saveable here; the game's SaveCharacters
// property then overrides everything below it, even a cleared Saveable flag; without it a spawned
// character is refused whatever its flag says; and only then does the flag decide.
bool Character::IsSaveable() const {
  if (IsPlayer()) return false;
  Game* game = Game::Get();
  if (game && GetProperty(game, "SaveCharacters").ToBool()) return true;
  if (m_pSpawner) return false;
  return m_bSaveableFlag;
}

void Character::RunText(const char* text, float delay) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, this, 0, delay);
}

// Names is a comma-separated list that receives the values in order: "a,b" with the text "f(a,b)"
// becomes "local a,b=...;f(a,b)". Because the values travel as arguments, a string among them is
// never parsed as script. The list must not be empty, or the chunk does not compile.
void Character::RunActionScriptWith(const char* text, const char* names, const Variant* values, uint32_t count) {
  IScriptHost* host = GetScriptHost();
  if (!host || !text || !names) return;
  // Only the names (the caller's own) join the text; the values are passed.
  const std::string chunk = std::string("local ") + names + "=...;" + text;
  host->RunChunk(chunk.c_str(), this, values, count);
}

// A slot out of range gives null, the same answer as an empty one.
Entity* Character::GetChild(int32_t slot) {
  return slot >= 0 && slot < CHILD_SLOTS ? m_aChildren[slot].Get() : nullptr;
}

// Derived from m_qRot on each call, so it follows the rotation with no stored angle to keep up to
// date.
float Character::GetHeading() const {
  float yaw = 0.0f;
  QuaternionToEuler(m_qRot, nullptr, &yaw, nullptr);
  return yaw;
}

void Character::SetBodyHeatCB(const Variant* value, uint32_t) {
  if (value) ResetBodyHeat(value->ToFloat());
}

// What was pending and the time counted belong to the old value, so both are dropped with it and
// cannot carry over to the new one.
void Character::ResetBodyHeat(float value) {
  m_fBodyHeat = value;
  m_fPendingBodyHeat = 0.0f;
  m_fBodyHeatTimer = 0.0f;
}

// ---------------------------------------------------------------- script methods

Variant* Character::SetHealthFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc < 1) return result;
  m_fHealth = argv[0].ToFloat();
  // With one argument the health is also the maximum: 80 gives 80 of 80, while 40 and 80 give 40
  // of 80. Health is not limited to the maximum.
  m_fMaxHealth = argc >= 2 ? argv[1].ToFloat() : m_fHealth;
  return result;
}

// Replaces the entity in a slot. The one already there leaves the scene first, while the slot
// still refers to it. A missing second argument, or one that is not an object, just empties the
// slot.
Variant* Character::SetChildFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc < 1) return result;
  const int32_t slot = argv[0].ToInt();
  if (slot < 0 || slot >= CHILD_SLOTS) return result;
  if (Entity* old = m_aChildren[slot].Get())
    LeaveScene(old);
  m_aChildren[slot].Set(argc >= 2 && argv[1].GetType() == PT_OBJECT ? argv[1].ToObject() : nullptr);
  return result;
}

Variant* Character::GetSpawnerFN(Variant* result, uint32_t, Variant*) {
  // A spawner that is not an actor is treated like no spawner: the script gets the integer 0.
  GameActor* spawner = m_pSpawner ? m_pSpawner->AsActor() : nullptr;
  *result = spawner ? Variant(static_cast<Scriptable*>(spawner)) : Variant(int32_t(0));
  return result;
}

Variant* Character::GetAIFN(Variant* result, uint32_t, Variant*) {
  // No AI system and no controller for this character give the same answer, the integer 0.
  ICharacterAI* ai = GetCharacterAI();
  PluginNode* controller = ai ? ai->FindController(this) : nullptr;
  *result = controller ? Variant(static_cast<Scriptable*>(controller)) : Variant(int32_t(0));
  return result;
}

Variant* Character::KillFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  Kill();
  return result;
}

namespace {

// Low fills bits 0 to 15 and high bits 16 to 31, each cut to its lowest 16 bits: 3 and -1 give
// 0xFFFF0003. The masks keep a negative low value from spilling into the upper half. Whoever
// unpacks the word has to restore the sign.
uint32_t Pack16(int32_t low, int32_t high) {
  return (static_cast<uint32_t>(low) & 0xFFFFu) | ((static_cast<uint32_t>(high) & 0xFFFFu) << 16);
}

// The parameter pair of RunAction (floats) and RunActionInt (integers) by argument count.
void PackActionParams(uint32_t argc, const Variant* argv, bool floats, uint32_t params[2]) {
  // A float is stored as its bit pattern, not converted to an integer: 1.0 becomes 0x3F800000, so
  // the action must read the word back as a float.
  auto word = [&](uint32_t i) -> uint32_t {
    return floats ? FloatBits(argv[i].ToFloat()) : static_cast<uint32_t>(argv[i].ToInt());
  };
  // argc counts the action number in argv[0], so the parameters start at index 1. Words that
  // receive nothing stay zero.
  params[0] = params[1] = 0;
  if (argc == 2) {
    params[0] = word(1);
  } else if (argc == 3) {
    params[0] = word(1);
    params[1] = word(2);
  } else if (argc >= 4) {
    // Four parameters do not fit two words in full, so from three upwards each gets 16 bits, and a
    // missing fourth is 0. Parameters 1, 2, 3, 4 give 0x00020001 and 0x00040003. The floats choice
    // has no effect here: RunAction's values become integers too and lose their fractions.
    params[0] = Pack16(argv[1].ToInt(), argv[2].ToInt());
    params[1] = Pack16(argv[3].ToInt(), argc >= 5 ? argv[4].ToInt() : 0);
  }
}

}  // namespace

Variant* Character::RunActionFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc < 1) return result;
  uint32_t params[2];
  PackActionParams(argc, argv, true, params);
  // Null tells the runner that no parameters were given, which differs from a pair of zeros.
  m_Runner.RequestAction(argv[0].ToInt(), argc >= 2 ? params : nullptr);
  return result;
}

// Differs from RunActionFN only for one or two parameters, which go through as integers: a
// parameter of 1 is sent as 1, not as the bits of 1.0.
Variant* Character::RunActionIntFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc < 1) return result;
  uint32_t params[2];
  PackActionParams(argc, argv, false, params);
  m_Runner.RequestAction(argv[0].ToInt(), argc >= 2 ? params : nullptr);
  return result;
}

Variant* Character::DropWeaponFN(Variant* result, uint32_t, Variant*) {
  result->Clear();
  DropWeapon();
  return result;
}

Variant* Character::ShootUltraFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  Scriptable* weapon = argc >= 1 && argv[0].GetType() == PT_OBJECT ? argv[0].ToObject() : nullptr;
  if (!weapon) return result;
  // The two vectors count only as a pair. If either is absent or of another type, both are
  // ignored.
  const bool offsets = argc >= 3 && argv[1].GetType() == PT_VECTOR3 && argv[2].GetType() == PT_VECTOR3;
  const Vector3 start = offsets ? argv[1].ToVector3() : Vector3();
  const Vector3 end = offsets ? argv[2].ToVector3() : Vector3();
  // Null stands for no offsets, so zero vectors given by a script remain distinct from none. The
  // pointers refer to locals and hold only for the length of this call.
  ShootUltra(weapon, offsets ? &start : nullptr, offsets ? &end : nullptr);
  return result;
}

Variant* Character::SizeFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc >= 1) SetCharSizeValue(argv[0].ToVector2());
  return result;
}

Variant* Character::ModelOffsetZFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc >= 1) m_vModelOffset.z = argv[0].ToFloat();
  // The foot point in the actor record includes the model offset, so the records have to follow
  // the change.
  RefreshRecords();
  return result;
}

Variant* Character::ModelOffsetXFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc >= 1) m_vModelOffset.x = argv[0].ToFloat();
  RefreshRecords();
  return result;
}

Variant* Character::GetYawFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(GetHeading());
  return result;
}

// Answers the stored m_vForward, whereas GetYaw works from m_qRot. Code that turns the character
// must update both, or scripts see two different directions.
Variant* Character::GetForwardFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_vForward);
  return result;
}

Variant* Character::GetStuckTimeFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_fStuckTime);
  return result;
}

Variant* Character::GetHealthPercentualFN(Variant* result, uint32_t, Variant*) {
  float value;
  // Health 30 of 120 gives 0.25, and health above the maximum gives more than 1. Without a
  // positive maximum there is nothing to divide by, so any health left counts as full and none as
  // 0.
  if (m_fMaxHealth > 0.0f)
    value = m_fHealth / m_fMaxHealth;
  else
    value = m_fHealth > 0.0f ? 1.0f : 0.0f;
  *result = Variant(value);
  return result;
}

Variant* Character::GetBoneTransformFN(Variant* result, uint32_t argc, Variant* argv) {
  // Stays without fields when there is no model, the name is empty, the bone is unknown or its
  // transform cannot be had. A script has to check that Pos and Rot are there.
  Struct fields;
  SkinModelInstance* model = GetSkinModel();
  const std::string bone = argc >= 1 ? argv[0].ToStdString() : std::string();
  // The index can be 0 or more only if there is a model, so the test of the index below also
  // covers a null model.
  const int32_t index = model && !bone.empty() ? model->GetBoneId(bone.c_str()) : -1;
  Vector3 position;
  Quaternion rotation;
  if (index >= 0 && model->GetBoneTransform(index, position, rotation)) {
    // The bone's own transform comes first and the model's world matrix second, since the
    // translation sits in the fourth row. Unrotated, a bone at (0, 1, 0) in a model at (10, 0, 0)
    // ends at (10, 1, 0). Swapping the factors would misplace bones of a turned model. The
    // rotation is normalised so that a quaternion not of unit length does not distort the matrix.
    const Matrix world = MatrixMultiply(MatrixFromRotationTranslation(QuaternionNormalized(rotation), position),
                                        CharacterHelpers::ModelWorld(model));
    fields.SetField("Pos", Variant(Vector3(world.m[3][0], world.m[3][1], world.m[3][2])));
    // Taken from the combined matrix, so it includes the model's own rotation as well as the
    // bone's.
    fields.SetField("Rot", Variant(QuaternionNormalized(QuaternionFromMatrix(world))));
  }
  *result = Variant(fields);
  return result;
}

Variant* Character::Play3DFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc < 1) return result;
  // The local string keeps the text alive for the pointer handed to PlayVoice.
  const std::string name = argv[0].ToStdString();
  Game::PlayVoice(this, name.c_str());
  return result;
}

// Gives native code the same voice playback that Play3DFN gives scripts.
void Character::PlayActionVoice(const char* cue) { Game::PlayVoice(this, cue); }
