/*
 * Drives script-usable actors and a door whose two leaves glide between an open and a shut pose.
 * Use, the Open property, Restart and the automatic check in Step go through SetOpen, which
 * records the wanted state, sets the body's collision mask and raises m_bMoving. The leaves follow
 * later: while m_bMoving is up, Step calls MoveLeaves, which covers one share of the way and
 * raises the flag again until the leaves are near their goal. So m_bOpen tells where the door is
 * heading, not where its leaves are. A forced door is shut first and then refuses SetOpen until
 * the force is lifted.
 */
#include "game/mapobjects/ActionableActor.h"

#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/QuaternionLerp.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicResources.h"
#include "engine/resources/TransformableEntityResourceInstance.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/weapons/Inventory.h"

using namespace Corvane;

namespace {

// Sorts a property value for the object setters. A null value or one that is not an object gives a
// null object and passes, so writing an integer to a slot empties it. A real object passes if it
// carries at least one of the two flags.
bool AcceptsEntityResource(const Variant* value, Scriptable** object) {
  *object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  return !*object || (GetNodeFlags(*object) & (NODE_FLAG_ENTITY_RESOURCE | NODE_FLAG_INSTANCE));
}

// The value must not be null; the callers check it. MoveLeaves compares a unit quaternion with
// this goal part by part, so a goal such as (0, 0, 0, 2) would stay 1 away in w and the door would
// not come to rest.
Quaternion NormalizedRotation(const Variant* value) {
  Quaternion q;
  value->ToQuaternion(q);
  return QuaternionNormalized(q);
}

bool Near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

}  // namespace

// ---------------------------------------------------------------- usable actor

void ActionableActor::RegisterProperties(const char* typeName) {
  MapActor::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(INT)", "Use", "VOID", 1, MakeHandler(&ActionableActor::UseScript)));
}

// Calls the virtual Use, so the handler registered once for the base type also reaches a door's
// toggle.
Variant* ActionableActor::UseScript(Variant* result, uint32_t, Variant*) {
  Use();
  *result = Variant();
  return result;
}

// ---------------------------------------------------------------- door

ActionableDoor::ActionableDoor() {
  // RegisterProperties writes the same default poses to the object it runs on, so the two places
  // must change together.
  for (int32_t i = 0; i < LEAF_SLOTS; ++i) {
    m_aqOpenedR[i] = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
    m_aqClosedR[i] = Quaternion();
  }
}

ActionableDoor::~ActionableDoor() = default;

void ActionableDoor::RegisterProperties(const char* typeName) {
  ActionableActor::RegisterProperties(typeName);
  // Taken away after the base has registered, since a later base registration could bring the
  // names back.
  UnregisterProperty(typeName, "Resource");
  UnregisterProperty(typeName, "Resources");
  // Entries without a setter have no code here that reacts to a write. A new OpenedTime, for
  // example, counts from the next time the close timer is loaded, not for the one running.
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Door"));
  add(PT_BOOL, "Automatic", CV_OFFSET(m_bAutomatic));
  add(PT_FLOAT, "OpenedTime", CV_OFFSET(m_fOpenedTime));
  add(PT_BOOL, "Open", CV_OFFSET(m_bOpen), 1, MakeSetter(&ActionableDoor::SetOpenCB));
  add(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState));
  add(PT_BOOL, "ForceClosed", CV_OFFSET(m_bForceClosed), 1, MakeSetter(&ActionableDoor::SetForceClosedCB));
  RegisterProperty(typeName, PropertyInfo::Group("Keys"));
  add(PT_STRING, "Key", CV_OFFSET(m_sKey));
  RegisterProperty(typeName, PropertyInfo::Group("StaticsObjects"));
  add(PT_OBJECT, "Statics", CV_OFFSET(m_apStatics), STATIC_SLOTS, MakeSetter(&ActionableDoor::SetStaticsCB));
  RegisterProperty(typeName, PropertyInfo::Group("DynamicObjects"));
  add(PT_OBJECT, "Dynamics", CV_OFFSET(m_apDynamics), LEAF_SLOTS, MakeSetter(&ActionableDoor::SetDynamicsCB));
  RegisterProperty(typeName, PropertyInfo::Group("PhysicObject"));
  add(PT_OBJECT, "Body", CV_OFFSET(m_pBody), 1, MakeSetter(&ActionableDoor::SetBodyCB));
  RegisterProperty(typeName, PropertyInfo::Group("Angles"));
  add(PT_VECTOR3, "OpenedP", CV_OFFSET(m_avOpenedP), LEAF_SLOTS, MakeSetter(&ActionableDoor::SetOpenedPCB));
  add(PT_QUATERNION, "OpenedR", CV_OFFSET(m_aqOpenedR), LEAF_SLOTS, MakeSetter(&ActionableDoor::SetOpenedRCB));
  add(PT_VECTOR3, "ClosedP", CV_OFFSET(m_avClosedP), LEAF_SLOTS, MakeSetter(&ActionableDoor::SetClosedPCB));
  add(PT_QUATERNION, "ClosedR", CV_OFFSET(m_aqClosedR), LEAF_SLOTS, MakeSetter(&ActionableDoor::SetClosedRCB));
  // Plain assignments instead of SetOpen, so setting the defaults reports no state change.
  m_bAutomatic = m_bOpen = m_bInitialState = m_bForceClosed = false;
  m_fOpenedTime = 3.0f;
  for (int32_t i = 0; i < LEAF_SLOTS; ++i) {
    m_avOpenedP[i] = m_avClosedP[i] = Vector3(0.0f, 0.0f, 0.0f);
    m_aqOpenedR[i] = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
    m_aqClosedR[i] = Quaternion();
  }
}

// ---------------------------------------------------------------- state

void ActionableDoor::ReportState() {
  // Called after the members are written, so the hook gets the new state. Without a hook the
  // change goes unreported.
  if (IDoorStateHook* hook = ServiceSlot<IDoorStateHook>::Get()) hook->OnDoorStateChanged(this, m_bOpen, m_bForceClosed);
}

void ActionableDoor::SetOpen(bool open) {
  if (m_bForceClosed) return;
  // Must be taken before m_bOpen is overwritten. The mask and the moving flag below are set even
  // without a change, which lets Restart bring body and leaves back in line.
  const bool changed = open != m_bOpen;
  // However it opens, an automatic door stays open its OpenedTime at least.
  if (open && changed) m_fCloseTimer = m_fOpenedTime;
  m_bOpen = open;
  m_bMoving = true;
  // The body changes with the decision, not with the leaves: the way is free as soon as the door
  // starts to open and blocked as soon as it starts to shut.
  if (m_pBody) SetBodyCollisionMask(open ? 0 : SHUT_MASK);
  if (changed) ReportState();
}

void ActionableDoor::SetForceClosed(bool forceClosed) {
  // Has to run before the flag is set, because SetOpen returns at once on a forced door. Forcing
  // an open door therefore reports twice: first shut and not forced, then shut and forced. Lifting
  // the force leaves the door shut.
  if (forceClosed) SetOpen(false);
  const bool changed = forceClosed != m_bForceClosed;
  m_bForceClosed = forceClosed;
  if (changed) ReportState();
}

void ActionableDoor::SetBodyCollisionMask(int32_t mask) {
  if (!m_pBody) return;
  SetProperty(Variant(mask), m_pBody, "ColMask");
  if (auto* body = dynamic_cast<PhysicEntityInstance*>(m_pBody)) body->Rebuild();
}

// Asks for no key; HoldsKey is consulted for the automatic opening alone.
void ActionableDoor::Use() { SetOpen(!m_bOpen); }

void ActionableDoor::Restart() {
  // The force is lifted first, so that a door forced shut takes its InitialState again.
  SetForceClosed(false);
  // If this opens a shut door it also loads the close timer, so an automatic door with
  // InitialState true shuts again when nobody comes near.
  SetOpen(m_bInitialState);
}

void ActionableDoor::onAddToScene() {
  Restart();
  MapActor::onAddToScene();
}

// ---------------------------------------------------------------- setters

void ActionableDoor::SetOpenCB(const Variant* value, uint32_t) {
  if (value) SetOpen(value->ToBool());
}

void ActionableDoor::SetForceClosedCB(const Variant* value, uint32_t) {
  if (value) SetForceClosed(value->ToBool());
}

void ActionableDoor::SetStaticsCB(const Variant* value, uint32_t index) {
  Scriptable* object = nullptr;
  if (index >= STATIC_SLOTS || !AcceptsEntityResource(value, &object)) return;
  SetEntityResource(this, &m_apStatics[index], object, FindProperty("Statics"), index);
}

void ActionableDoor::SetDynamicsCB(const Variant* value, uint32_t index) {
  Scriptable* object = nullptr;
  if (index >= LEAF_SLOTS || !AcceptsEntityResource(value, &object)) return;
  SetEntityResource(this, &m_apDynamics[index], object, FindProperty("Dynamics"), index);
  // A new leaf may stand anywhere, so it has to be brought to the current pose.
  m_bMoving = true;
}

void ActionableDoor::SetBodyCB(const Variant* value, uint32_t) {
  Scriptable* object = nullptr;
  if (!AcceptsEntityResource(value, &object)) return;
  SetEntityResource(this, &m_pBody, object, FindProperty("Body"), 0);
  auto* body = dynamic_cast<PhysicBodyInstance*>(m_pBody);
  PhysicBody* master = body ? body->GetBody() : nullptr;
  // The body is asked after it has been put in its slot, because the check needs the instance; a
  // compound one is then taken out again.
  if (master && master->IsCompound()) {
    CV_LOG(LOG_WARNING, "ActionableDoor::SetBodyCB(205)->Warning: %s",
           "Door body shouldn't be a compound shape, this won't work");
    SetEntityResource(this, &m_pBody, nullptr, FindProperty("Body"), 0);
    return;
  }
  // The body blocks as the door stands.
  if (m_pBody) SetBodyCollisionMask(m_bOpen ? 0 : SHUT_MASK);
}

void ActionableDoor::SetOpenedPCB(const Variant* value, uint32_t index) {
  if (!value || index >= LEAF_SLOTS) return;
  value->ToVector3(m_avOpenedP[index]);
  // A door at rest skips MoveLeaves, so without this flag the new pose would wait for the next
  // opening or shutting.
  m_bMoving = true;
}

void ActionableDoor::SetOpenedRCB(const Variant* value, uint32_t index) {
  if (!value || index >= LEAF_SLOTS) return;
  m_aqOpenedR[index] = NormalizedRotation(value);
  m_bMoving = true;
}

void ActionableDoor::SetClosedPCB(const Variant* value, uint32_t index) {
  if (!value || index >= LEAF_SLOTS) return;
  value->ToVector3(m_avClosedP[index]);
  m_bMoving = true;
}

void ActionableDoor::SetClosedRCB(const Variant* value, uint32_t index) {
  if (!value || index >= LEAF_SLOTS) return;
  m_aqClosedR[index] = NormalizedRotation(value);
  m_bMoving = true;
}

// ---------------------------------------------------------------- update

bool ActionableDoor::HoldsKey(Character* character) const {
  // Without a key anyone passes, even a character that is not a Player. With one, a missing
  // inventory counts as not holding it.
  if (m_sKey.IsEmpty()) return true;
  auto* player = dynamic_cast<Player*>(character);
  auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
  return inventory && inventory->HasItem(m_sKey);
}

void ActionableDoor::UpdateLogic() {
  MapActor::UpdateLogic();
  Step(FrameSeconds());
}

void ActionableDoor::Step(float seconds) {
  if (m_bAutomatic && !m_bForceClosed) {
    if (Game* game = Game::Get())
      for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
        auto* character = dynamic_cast<Character*>(game->GetSlot(s).GetCharacter());
        if (!character || character->IsDeleted()) continue;
        // Measured in three dimensions: 1.9 m aside and 1 m above gives 3.61 + 1 = 4.61, which is
        // beyond the limit of 4.
        const Vector3 d = character->GetPos() - m_vPos;
        if (d.x * d.x + d.y * d.y + d.z * d.z >= NEAR_SQUARED) continue;
        // Loaded before the key is asked, so a character without the key cannot open the door but
        // does keep an open one from shutting.
        m_fCloseTimer = m_fOpenedTime;
        if (!m_bOpen && HoldsKey(character)) SetOpen(true);
      }
    if (m_bOpen) {
      // With OpenedTime 3 and steps of 0.5, the last step with someone near leaves 2.5. The fifth
      // step after that reaches 0, and the sixth goes below it and shuts the door.
      m_fCloseTimer -= seconds;
      if (m_fCloseTimer < 0.0f) SetOpen(false);
    }
  }
  if (m_bMoving) MoveLeaves();
}

void ActionableDoor::MoveLeaves() {
  // Lowered once before the loop, so that one leaf still under way keeps the door moving even if
  // the other has arrived.
  m_bMoving = false;
  for (int32_t i = 0; i < LEAF_SLOTS; ++i) {
    auto* leaf = dynamic_cast<TransformableEntityResourceInstance*>(m_apDynamics[i]);
    if (!leaf) continue;
    const Vector3& targetP = m_bOpen ? m_avOpenedP[i] : m_avClosedP[i];
    const Quaternion& targetR = m_bOpen ? m_aqOpenedR[i] : m_aqClosedR[i];
    // A blend of two unit quaternions can be shorter than one, so it is normalised before the leaf
    // takes it.
    const Quaternion r = QuaternionNormalized(QuaternionLerp(leaf->GetRot(), targetR, LEAF_STEP));
    leaf->SetRot(r);
    // The share is per frame, whatever the frame time. A leaf 1 m away along one axis has 0.95 to
    // the power n left after n frames and comes within 0.05 after 59.
    const Vector3 p = leaf->GetPos() + (targetP - leaf->GetPos()) * LEAF_STEP;
    leaf->SetPos(p);
    if (!Near(r.x, targetR.x, 0.01f) || !Near(r.y, targetR.y, 0.01f) || !Near(r.z, targetR.z, 0.01f) ||
        !Near(r.w, targetR.w, 0.01f) || !Near(p.x, targetP.x, 0.05f) || !Near(p.y, targetP.y, 0.05f) ||
        !Near(p.z, targetP.z, 0.05f))
      m_bMoving = true;
  }
}
