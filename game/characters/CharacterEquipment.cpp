// The setters behind the character's equipment and body properties.
#include "engine/foundation/Log.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicResources.h"
#include "engine/physics/PhysicShapes.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/CreatureTypes.h"

using namespace Corvane;

namespace {

// A weapon resource or an instance of one; null for anything else.
Scriptable* AsWeapon(const Variant* value) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  if (!object) return nullptr;
  if (CharacterHelpers::IsOfType(object, "Weapon") || CharacterHelpers::IsOfType(object, "WeaponInstance"))
    return object;
  return nullptr;
}

// A missing value, a value of another type and an empty object all come back as null;
// SetPhysicBodyCB looks at the type again to tell them apart.
Scriptable* AsObject(const Variant* value) {
  return value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
}

// An instance leads to the resource it was made from and a resource stands for itself, so the two
// can be compared as the same weapon.
Resource* MasterOf(Scriptable* object) {
  if (auto* instance = dynamic_cast<ResourceInstance*>(object)) return instance->GetMaster();
  return dynamic_cast<Resource*>(object);
}

}  // namespace

// Wraps the pointer so that a change from code takes the same path as a change of the property.
void Character::SetWeaponValue(Scriptable* weapon) {
  const Variant value(weapon);
  SetWeaponCB(&value, 0);
}

// Anything that is not a weapon clears the slot. Either way onChangeModel runs last, when the new
// state is in place.
void Character::SetWeaponCB(const Variant* value, uint32_t element) {
  Scriptable* weapon = AsWeapon(value);
  if (!weapon) {
    SetEntityResource(this, &m_pWeapon, nullptr, FindProperty("Weapon"), element);
    onChangeModel(false);
    return;
  }
  // The held weapon stays as it is (no new instance).
  const bool held = m_pWeapon && (weapon == m_pWeapon || MasterOf(weapon) == MasterOf(m_pWeapon));
  // Giving the same weapon again, as a resource or as an instance of it, skips the exchange but
  // still reaches OnWeaponHeld and onChangeModel.
  if (!held) {
    OnWeaponChanging(weapon);
    // Read before the exchange, while the model of the old weapon is still there to ask.
    const Variant alpha = m_pWeaponModel ? GetProperty(GetProperty(m_pWeaponModel, "Material").ToObject(), "Alpha")
                                         : Variant();
    // A model with an alpha under 0.1 counts as hidden, and the new weapon's model is then hidden
    // too, so a swap does not make it appear.
    const bool hidden = alpha.GetType() == PT_FLOAT && alpha.ToFloat() < 0.1f;
    SetEntityResource(this, &m_pWeapon, weapon, FindProperty("Weapon"), element);
    if (hidden) HideWeaponModel();
  }
  if (m_pWeapon) OnWeaponHeld();
  onChangeModel(false);
}

void Character::SetWeaponModelCB(const Variant* value, uint32_t element) {
  SetEntityResource(this, &m_pWeaponModel, AsObject(value), FindProperty("WeaponModel"), element);
}

void Character::SetSecondaryWeaponsCB(const Variant* value, uint32_t element) {
  // An element past the end is ignored, since the index goes straight into the array.
  if (element >= static_cast<uint32_t>(SECONDARY_WEAPONS)) return;
  SetEntityResource(this, &m_apSecondaryWeapons[element], AsWeapon(value), FindProperty("SecondaryWeapons"), element);
}

void Character::SetSecondaryWeaponModelsCB(const Variant* value, uint32_t element) {
  if (element >= static_cast<uint32_t>(SECONDARY_WEAPONS)) return;
  SetEntityResource(this, &m_apSecondaryWeaponModels[element], AsObject(value), FindProperty("SecondaryWeaponModels"),
                    element);
}

void Character::SetGrenadeCB(const Variant* value, uint32_t element) {
  SetEntityResource(this, &m_pGrenade, AsWeapon(value), FindProperty("Grenade"), element);
}

void Character::SetMiscResCB(const Variant* value, uint32_t element) {
  if (element >= static_cast<uint32_t>(MISC_RES)) return;
  SetEntityResource(this, &m_apMiscRes[element], AsObject(value), FindProperty("MiscRes"), element);
  // The stored alpha belonged to the previous resource, so it is reset along with it.
  m_afMiscOwnAlpha[element] = -1.0f;
}

void Character::SetAITypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_iAIType = value->ToEnum(CreatureTypes::AI_TYPE_NAMES);
  ICharacterAI* ai = GetCharacterAI();
  // The controller is told only if it exists and has a different type; otherwise the new type is
  // just kept in m_iAIType.
  if (ai && m_pAIController && ai->GetAIType(m_pAIController) != m_iAIType)
    ai->SetAIType(m_pAIController, m_iAIType, m_iCreatureType);
}

void Character::SetCharSizeCB(const Variant* value, uint32_t) {
  if (value) SetCharSizeValue(value->ToVector2());
}

void Character::SetCharSizeValue(const Vector2& size) {
  // A ground size has no third part, so 1 fills it in for the check and for the bodies. A refused
  // size leaves everything as it was.
  if (!IsShapeSize(Vector3(size.x, size.y, 1.0f))) {
    CV_LOG(LOG_ERROR, "Character::Size->ERROR: %s",
           "Size (%g, %g) is not a finite, non-negative radius and height; the size stays", size.x, size.y);
    return;
  }
  if (auto* body = dynamic_cast<PhysicCharacterInstance*>(m_pPhysicBody)) {
    body->SetSize(Vector3(size.x, size.y, 1.0f));
    SetCalculateBoundingBox(true);
  }
  if (auto* aux = dynamic_cast<PhysicBodyInstance*>(m_pPhysicBodyAux)) aux->SetSize(Vector3(size.x, size.y, 1.0f));
  if (m_pModel) PlaceModel();
  m_vCharSize = size;
  // Comes after the new size is stored, so that the refresh sees it.
  RefreshRecords();
}

// Null becomes an empty value, which the setter below takes as a request to detach.
void Character::SetPhysicBodyValue(Scriptable* body) {
  const Variant value = body ? Variant(body) : Variant();
  SetPhysicBodyCB(&value, 0);
}

void Character::SetPhysicBodyCB(const Variant* value, uint32_t element) {
  Scriptable* body = AsObject(value);
  if (!body) {
    // An empty value or a null object means detach. A value of some other type, such as a number,
    // is ignored and the body stays.
    const bool none = !value || value->GetType() == PT_VOID || value->GetType() == PT_OBJECT;
    if (!none || !m_pPhysicBody) return;
    // Detach: the model offset folds back into the position.
    const Quaternion rotation = m_qRot;
    // Worked out before the offset is zeroed. The height offset is subtracted while x and z are
    // added: a height of 5 with an offset of 0.9 becomes 4.1.
    const Vector3 position(m_vPos.x + m_vModelOffset.x, m_vPos.y - m_vModelOffset.y, m_vPos.z + m_vModelOffset.z);
    m_vModelOffset = Vector3(0.0f, 0.0f, 0.0f);
    if (auto* model = dynamic_cast<TransformableEntityResourceInstance*>(m_pModel)) model->SetPos(Vector3());
    SetEntityResource(this, &m_pPhysicBody, nullptr, FindProperty("PhysicBody"), element);
    // The saved position and rotation are set once the body is gone, so they are what the
    // character ends up with.
    SetPos(position);
    SetRot(rotation);
    return;
  }
  SetEntityResource(this, &m_pPhysicBody, body, FindProperty("PhysicBody"), element);
  // Setting the unchanged size again passes it on to the body just attached, which is why this
  // follows the exchange.
  SetCharSizeValue(m_vCharSize);
  if (auto* character = dynamic_cast<PhysicCharacterInstance*>(m_pPhysicBody))
    character->SetPosition2D(Vector2(m_vPos.x, m_vPos.z));
  if (m_pModel) {
    // Only the height offset is dropped; a sideways offset of the model is kept.
    m_vModelOffset.y = 0.0f;
    if (auto* model = dynamic_cast<TransformableEntityResourceInstance*>(m_pModel))
      model->SetPos(Vector3(m_vModelOffset.x, 0.0f, m_vModelOffset.z));
    RefreshRecords();
  }
}

void Character::SetPhysicBodyAuxCB(const Variant* value, uint32_t element) {
  Scriptable* body = AsObject(value);
  if (!body) {
    SetEntityResource(this, &m_pPhysicBodyAux, nullptr, FindProperty("PhysicBodyAux"), element);
    return;
  }
  const bool rigid = dynamic_cast<PhysicBody*>(body) || dynamic_cast<PhysicBodyInstance*>(body);
  // Both the resource and an instance of it are accepted. Anything else is logged and the present
  // auxiliary body stays.
  if (!rigid) {
    CV_LOG(LOG_ERROR, "Character::SetPhysicBodyAuxCB(2941)->ERROR: %s", "%s", "PhysicBody isn't a PhysicBodyBullet");
    return;
  }
  SetEntityResource(this, &m_pPhysicBodyAux, body, FindProperty("PhysicBodyAux"), element);
  if (m_pModel) PlaceModel();
}
