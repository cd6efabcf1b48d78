// The character's model, its three tracked animation channels and its fades.
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/Material.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/CharacterResource.h"
#include "game/characters/CreatureTypes.h"
#include "engine/resources/SceneLeave.h"

using namespace Corvane;

namespace CharacterHelpers {

// Looks the type up by name and compares type indices. The type matrix decides when both indices
// lie inside it: row is the object's type, column the wanted one, and a nonzero cell means yes.
// Without a usable matrix only the very same type matches. Null arguments and unknown type names
// give false.
bool IsOfType(const Scriptable* object, const char* typeName) {
  if (!object || !typeName) return false;
  const TypeId wanted = FindTypeId(typeName);
  if (wanted < 0) return false;
  const TypeId have = object->GetTypeIndex();
  if (HasTypeMatrix() && have >= 0 && have < GetTypeCount() && wanted < GetTypeCount())
    return GetTypeMatrixCell(have, wanted) != 0;
  return have == wanted;
}

}  // namespace CharacterHelpers

namespace {

// The order matters: onChangeModel indexes this by team or network number, and the name becomes
// the end of a material's name.
const char* const kHostageColours[] = {"Blue", "Red", "Green", "White", "Violet"};
// Indexed by model variation. Entry 0 is fully transparent black and doubles as the answer for a
// variation out of range.
const Vector4 kVariationColours[Character::MAX_MODEL_VARIATION + 1] = {
    {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

MaterialInstance* MaterialOf(PluginNode* instance) {
  if (!instance) return nullptr;
  return dynamic_cast<MaterialInstance*>(GetProperty(instance, "Material").ToObject());
}

}  // namespace

// Gives the instance a material from its master when it has none of its own. The master's Material
// is assigned through the property, then read back, because MaterialOf accepts only a
// MaterialInstance and the object that was assigned need not be one. The result can still be null,
// so callers must test it.
MaterialInstance* CharacterHelpers::MaterialOrResources(PluginNode* instance) {
  MaterialInstance* material = MaterialOf(instance);
  if (material || !instance) return material;
  auto* held = dynamic_cast<ResourceInstance*>(instance);
  Resource* master = held ? held->GetMaster() : nullptr;
  Scriptable* own = master ? GetProperty(master, "Material").ToObject() : nullptr;
  if (own) SetProperty(Variant(own), instance, "Material");
  return MaterialOf(instance);
}

// Goes through the model's script-style method, so the flags travel as a one-element Variant
// array; the result is dropped.
void CharacterHelpers::SetMeshRenderFlags(SkinModelInstance* model, int32_t flags) {
  if (!model) return;
  Variant result, value(flags);
  model->SetMeshRenderFlagsFN(&result, 1, &value);
}

SkinModelInstance* Character::GetSkinModel() const { return ptr_cast<SkinModelInstance>(m_pModel); }

// The offset's y is negated on the way to the model: an offset of (0.1, 0.5, 0) places it at (0.1,
// -0.5, 0). A model that is not a transformable instance is left where it is.
void Character::PlaceModel() {
  if (auto* model = dynamic_cast<TransformableEntityResourceInstance*>(m_pModel))
    model->SetPos(Vector3(m_vModelOffset.x, -m_vModelOffset.y, m_vModelOffset.z));
}

// ---------------------------------------------------------------- animation

namespace {

// The model of a channel operation, or null (logged when Model is no skinned model).
SkinModelInstance* ChannelModel(PluginNode* model, uint32_t channel, const char* site) {
  // The channel arrives unsigned, so a script's -1 becomes 4294967295 and fails this one test. A
  // bad channel or an absent model is refused without a log entry.
  if (channel >= static_cast<uint32_t>(Character::CHANNELS) || !model) return nullptr;
  auto* skin = ptr_cast<SkinModelInstance>(model);
  if (!skin) CV_LOG(LOG_ERROR, site, "%s", "m_aModel isn't an SkinModelInstance");
  return skin;
}

}  // namespace

// A channel holds one animation, and id -1 marks it free. The old animation is stopped first when
// the id or the loop flag differs: going from 12 looped to 12 unlooped stops 12, then plays it
// again. With both the same, the play request goes to the model without a stop.
void Character::PlayAnimation(uint32_t channel, int32_t id, float blend, bool loop, float start) {
  SkinModelInstance* model = ChannelModel(m_pModel, channel, "Character::PlayAnimation(2656)->ERROR: %s");
  if (!model) return;
  TrackedAnimation& tracked = m_aTracked[channel];
  if (tracked.iId != -1 && (tracked.iId != id || tracked.bLoop != loop)) model->StopAnimation(tracked.iId, blend, start);
  model->PlayAnimation(id, blend, loop, start);
  tracked.iId = id;
  tracked.bLoop = loop;
}

void Character::BlendAnimation(uint32_t channel, int32_t id, float weight, float blend, bool loop, float start) {
  SkinModelInstance* model = ChannelModel(m_pModel, channel, "Character::BlendAnimation(2675)->ERROR: %s");
  if (!model) return;
  TrackedAnimation& tracked = m_aTracked[channel];
  // Unlike PlayAnimation, a repeat of the held id ends here, so a new weight, blend or loop flag
  // for it has no effect until the channel is stopped or changed.
  if (tracked.iId == id) return;
  if (tracked.iId != -1) model->StopAnimation(tracked.iId, blend, start);
  model->BlendAnimation(id, weight, blend, loop, start);
  tracked.iId = id;
  tracked.bLoop = loop;
}

void Character::StopAnimation(uint32_t channel, int32_t id, float a, float b) {
  SkinModelInstance* model = ChannelModel(m_pModel, channel, "Character::StopAnimation(2694)->ERROR: %s");
  if (!model) return;
  TrackedAnimation& tracked = m_aTracked[channel];
  // Stops only what the channel still holds. If the channel has moved from 7 to 9, a late stop for
  // 7 does nothing and 9 plays on. The -1 test keeps a free channel from matching a request for id
  // -1.
  if (tracked.iId != id || id == -1) return;
  model->StopAnimation(id, a, b);
  tracked = TrackedAnimation();
}

// Stops whatever the channel holds, without the caller knowing the id, and marks the channel free.
void Character::StopAnimationChannel(uint32_t channel, float a, float b) {
  SkinModelInstance* model = ChannelModel(m_pModel, channel, "Character::StopAnimationChannel(2712)->ERROR: %s");
  if (!model) return;
  TrackedAnimation& tracked = m_aTracked[channel];
  if (tracked.iId != -1) model->StopAnimation(tracked.iId, a, b);
  tracked = TrackedAnimation();
}

// Time factor 0 freezes the animations while their records stay, which is how
// ResumeTrackedAnimations finds the same ids again.
void Character::PauseTrackedAnimations() {
  if (SkinModelInstance* model = GetSkinModel())
    for (const TrackedAnimation& tracked : m_aTracked)
      if (tracked.iId != -1) model->SetAnimationTimeFactor(tracked.iId, 0.0f);
}

// Writes a factor of 1 and not a remembered one, so a different speed set before the pause is not
// brought back.
void Character::ResumeTrackedAnimations() {
  if (SkinModelInstance* model = GetSkinModel())
    for (const TrackedAnimation& tracked : m_aTracked)
      if (tracked.iId != -1) model->SetAnimationTimeFactor(tracked.iId, 1.0f);
}

// The records are cleared even when there is no skinned model, so no stale id survives to be
// stopped on a later model.
void Character::ClearTrackedAnimations() {
  for (TrackedAnimation& tracked : m_aTracked) tracked = TrackedAnimation();
  if (SkinModelInstance* model = GetSkinModel())
    for (int32_t channel = 0; channel < CHANNELS; ++channel) model->StopAllAnimations(0.0f, 0.0f);
}

// Puts the character back into its spawn action. Animations and running actions are cleared first,
// so that nothing from before carries over into the spawn.
void Character::ResetActions() {
  ClearTrackedAnimations();
  m_Runner.StopAllActions();
  uint32_t params[2];
  const float yaw = GetHeading();
  // Action parameters are raw 32-bit words, so the heading's bits are copied unchanged; converting
  // the float to an integer would lose its fraction.
  std::memcpy(&params[0], &yaw, sizeof(float));
  params[1] = 0;
  m_Runner.RequestAction(ACTION_SPAWN, params);
  // The 64-bit one matters: shifting a plain int would break for action numbers of 31 and above.
  m_Runner.ReceivedRequestMask |= uint64_t(1) << ACTION_SPAWN;
  // A zero-time update lets the runner handle the request now instead of at the next regular
  // update.
  m_Runner.Update(0.0f, true);
}

// Fades the character model, weapon model, attachments and misc meshes together. The first three
// take the factor as it is; misc meshes are capped by their own alpha.
void Character::SetAlphaFactor(float alpha) {
  for (PluginNode* model : {m_pModel, m_pWeaponModel})
    if (dynamic_cast<SkinModelInstance*>(model))
      if (MaterialInstance* material = CharacterHelpers::MaterialOrResources(model)) material->SetAlpha(alpha);
  if (IGameEffects* effects = GetGameEffects())
    if (m_AttachmentLock.TryLock(0)) {
      for (const Attachment& attachment : m_aAttachments)
        if (attachment.pEntity && !attachment.pEntity->IsDeleted()) effects->SetAlphaFactor(attachment.pEntity, alpha);
      m_AttachmentLock.Unlock();
    }
  // Misc meshes keep the lower of their own alpha and the fade, so that a
  // fade back to 1 restores what they had.
  for (int32_t i = 0; i < MISC_RES; ++i) {
    PluginNode* misc = m_apMiscRes[i];
    if (!misc || !CharacterHelpers::IsOfType(misc, "MeshResourceInstance")) continue;
    MaterialInstance* material = CharacterHelpers::MaterialOrResources(misc);
    if (!material) continue;
    // The first fade learns the mesh's own alpha.
    if (m_afMiscOwnAlpha[i] < 0.0f) m_afMiscOwnAlpha[i] = material->GetAlpha();
    // With an own alpha of 0.6, a fade to 0.3 writes 0.3 and a fade to 1 writes 0.6. A negative
    // stored value means not yet learned.
    const float base = m_afMiscOwnAlpha[i];
    material->SetAlpha(base < alpha ? base : alpha);
  }
}

void Character::HideWeaponModel() {
  if (!dynamic_cast<SkinModelInstance*>(m_pWeaponModel)) return;
  if (MaterialInstance* material = MaterialOf(m_pWeaponModel))
    material->SetAlpha(0.0f);
  else
    CharacterHelpers::MaterialOrResources(m_pWeaponModel);
}

// Writes full alpha, whatever factor SetAlphaFactor last applied to the weapon.
void Character::ShowWeaponModel() {
  if (!dynamic_cast<SkinModelInstance*>(m_pWeaponModel)) return;
  if (MaterialInstance* material = MaterialOf(m_pWeaponModel))
    material->SetAlpha(1.0f);
  else
    CharacterHelpers::MaterialOrResources(m_pWeaponModel);
}

// ---------------------------------------------------------------- model setters

void Character::SetModelCB(const Variant* value, uint32_t element) {
  Scriptable* object = nullptr;
  if (value && value->GetType() == PT_STRING) {
    SkinModelManager* models = SkinModelManager::Get();
    object = models ? models->Find(value->ToStdString().c_str()) : nullptr;
  } else if (value && value->GetType() == PT_OBJECT) {
    object = value->ToObject();
  }
  // Null passes this test on purpose of the condition: an unknown name or another value type
  // reaches SetEntityResource as null. Only an existing object of the wrong class is refused,
  // which leaves the present model alone.
  if (object && !dynamic_cast<SkinModel*>(object) && !dynamic_cast<SkinModelInstance*>(object)) return;
  SetEntityResource(this, &m_pModel, object, FindProperty("Model"), element);
  onChangeModel(true);
}

void Character::SetModelVariationCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t variation = value->ToInt();
  if (variation == m_iModelVariation) return;
  // Clamped after the comparison above, so an out-of-range request ends at the nearest limit and
  // -3 is stored as 0.
  m_iModelVariation = variation < 0 ? 0 : (variation > MAX_MODEL_VARIATION ? MAX_MODEL_VARIATION : variation);
  onChangeModel(false);
}

void Character::SetCreatureTypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t type = value->ToEnum(CreatureTypes::NAMES);
  if (type < 0 || type >= CreatureTypes::COUNT) {
    CV_LOG(LOG_ERROR, "Character::SetCreatureType->ERROR: %s", "No creature type %i", type);
    return;
  }
  if (type == m_iCreatureType) return;
  // Attachments, animations and children belonging to the old type go before the new model is
  // asked for.
  DetachAll();
  m_iCreatureType = type;
  ClearTrackedAnimations();
  RemoveChildren();
  // While a template is being applied the type changes, but the model-loading script is not run.
  if (m_bApplyingTemplate) return;
  char text[48];
  std::snprintf(text, sizeof(text), "LoadCreatureModel(%i,%i)", type, m_iModelVariation);
  RunText(text);
}

void Character::RemoveChildren() {
  for (ObjectRef<Entity>& child : m_aChildren) {
    if (Entity* entity = child.Get())
      LeaveScene(entity);
    // The slot is emptied even when its entity is already gone.
    child.Set(nullptr);
  }
}

// Accepts either a template resource or an instance of one, and needs the resource itself for its
// script. Anything else, null included, leaves the present template in place.
void Character::SetCharacterTemplateCB(const Variant* value, uint32_t element) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  CharacterResource* resource = dynamic_cast<CharacterResource*>(object);
  auto* instance = dynamic_cast<CharacterResourceInstance*>(object);
  if (instance) resource = instance->GetCharacterResource();
  if (!resource) return;
  // Taking the resource's properties must leave the character's own names.
  const String name = GetName();
  const String typeName = GetTypeNameString();
  // The flag must cover both the attach and the script, since SetCreatureTypeCB reads it when the
  // template's values arrive. The names are put back before it drops.
  m_bApplyingTemplate = true;
  SetEntityResource(this, &m_pCharacterTemplate, object, FindProperty("CharacterTemplate"), element);
  if (!resource->GetPostAttachScript().IsEmpty()) RunText(resource->GetPostAttachScript().c_str(), 0.1f);
  SetName(name);
  m_TypeName = typeName;
  m_bApplyingTemplate = false;
}

void Character::SetBloodFXCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("BloodFX", &m_pBloodFX, element, value);
}

Vector4 Character::VariationColour(int32_t variation) {
  return variation >= 0 && variation <= MAX_MODEL_VARIATION ? kVariationColours[variation] : kVariationColours[0];
}

// A new model passes true and gets the hostage colours and an action reset. A mere variation
// change passes false, so running actions and animations go on.
void Character::onChangeModel(bool flag) {
  SkinModelInstance* model = GetSkinModel();
  if (!model) return;
  if (m_pSpawner) CharacterHelpers::SetMeshRenderFlags(model, 1);
  PlaceModel();
  if (flag) {
    if (m_iCreatureType == CreatureTypes::HOSTAGE) {
      Game* game = Game::Get();
      const int32_t mode = game ? game->GetGameMode() : 0;
      // Outside mode 0 the team picks one of the first two colours: team 1 gives Blue, team 2 Red.
      // In mode 0 the network number picks from five, and the double remainder keeps negatives in
      // range: -3 gives -3, then 2, which is Green.
      const int32_t colour = mode != 0 ? ((m_iTeamID - 1) & 1) : ((m_iNetworkID % 5 + 5) % 5);
      char name[64];
      std::snprintf(name, sizeof(name), "Characters/Npcs/Vederu_%s", kHostageColours[colour]);
      MaterialManager* materials = MaterialManager::Get();
      Resource* material = materials ? materials->Find(name) : nullptr;
      MaterialInstance* current = MaterialOf(model);
      // An instance already made from this material is kept, so its current settings are not
      // thrown away.
      if (material && (!current || current->GetMaster() != material))
        SetProperty(Variant(static_cast<Scriptable*>(material)), model, "Material");
      // Without a colour material the model takes an instance of its rig's own.
      if (MaterialInstance* now = CharacterHelpers::MaterialOrResources(model))
        if (now->FindProperty("RenderOccluded")) {
          // In a team game the silhouette shows the variation's colour, else white.
          const Vector4 variation = VariationColour(m_iModelVariation);
          SetProperty(Variant(true), now, "RenderOccluded");
          SetProperty(Variant(mode != 0 ? Vector3(variation.x, variation.y, variation.z) : Vector3(1.0f, 1.0f, 1.0f)),
                      now, "RenderOccludedColor");
          // The mask takes all four components, so variation 0 passes alpha 0, while the
          // silhouette above uses only the first three.
          SetProperty(Variant(variation), now, "ColorMaskColor");
        }
    }
    ResetActions();
  }
  // Outside the flag test, so a variation change marks the transform as well.
  m_uTransformBits |= TRANSFORM_ALL;
}

// ---------------------------------------------------------------- script methods

namespace {

float FloatArg(uint32_t argc, const Variant* argv, uint32_t i, float fallback) {
  return i < argc ? argv[i].ToFloat() : fallback;
}
// A missing argument reads as 0, so a script call without a channel acts on channel 0.
int32_t IntArg(uint32_t argc, const Variant* argv, uint32_t i) { return i < argc ? argv[i].ToInt() : 0; }

}  // namespace

Variant* Character::PlayAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  PlayAnimation(IntArg(argc, argv, 0), IntArg(argc, argv, 1), FloatArg(argc, argv, 2, 0.0f), false,
                FloatArg(argc, argv, 3, 0.0f));
  return result;
}

Variant* Character::PlayAnimLoopFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  PlayAnimation(IntArg(argc, argv, 0), IntArg(argc, argv, 1), FloatArg(argc, argv, 2, 0.0f), true,
                FloatArg(argc, argv, 3, 0.0f));
  return result;
}

// Script arguments are channel, id, weight, blend and start. Weight falls back to 1, the others to
// 0.
Variant* Character::BlendAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  BlendAnimation(IntArg(argc, argv, 0), IntArg(argc, argv, 1), FloatArg(argc, argv, 2, 1.0f),
                 FloatArg(argc, argv, 3, 0.0f), false, FloatArg(argc, argv, 4, 0.0f));
  return result;
}

Variant* Character::BlendAnimLoopFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  BlendAnimation(IntArg(argc, argv, 0), IntArg(argc, argv, 1), FloatArg(argc, argv, 2, 1.0f),
                 FloatArg(argc, argv, 3, 0.0f), true, FloatArg(argc, argv, 4, 0.0f));
  return result;
}

Variant* Character::StopAnimFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  StopAnimation(IntArg(argc, argv, 0), IntArg(argc, argv, 1), FloatArg(argc, argv, 2, 0.0f),
                FloatArg(argc, argv, 3, 0.0f));
  return result;
}

Variant* Character::StopAnimChannelFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  StopAnimationChannel(IntArg(argc, argv, 0), FloatArg(argc, argv, 1, 0.0f), FloatArg(argc, argv, 2, 0.0f));
  return result;
}

// Frees the channels one by one with the same two optional times. Without a skinned model the
// records stay, unlike in ClearTrackedAnimations.
Variant* Character::StopAllAnimsFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  for (uint32_t channel = 0; channel < static_cast<uint32_t>(CHANNELS); ++channel)
    StopAnimationChannel(channel, FloatArg(argc, argv, 0, 0.0f), FloatArg(argc, argv, 1, 0.0f));
  return result;
}

// Called without an argument it restores full alpha.
Variant* Character::SetAlphaFactorFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  SetAlphaFactor(FloatArg(argc, argv, 0, 1.0f));
  return result;
}
