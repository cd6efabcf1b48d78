/*
 * Turns a list of boxes into rigid bodies, one per entry and in the same order, and hands each one
 * to the physics manager. A body gets its shape, pose, filter and speeds before AddObject, so it
 * is fully set up when it is registered. The random generator for the spin is one per thread, so
 * callers on several threads share no generator state.
 */
#include "engine/physics/PhysicBreakingPieces.h"

#include <cmath>
#include <random>

#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/physics/PhysicShapes.h"

namespace Corvane {

namespace {

constexpr uint32_t STAYING_GROUP = 4;
constexpr uint32_t FLYING_GROUP = 2;

// 5 to 9 radians a second about each axis.
float SpinSpeed(std::mt19937& random) { return static_cast<float>(random() % 5 + 5); }

}  // namespace

std::vector<PhysicRigidBody*> MakeBreakingPieces(const std::vector<PhysicPiece>& pieces,
                                                 const PhysicBreakSettings& settings) {
  std::vector<PhysicRigidBody*> made;
  PhysicManager* manager = PhysicManager::Get();
  thread_local std::mt19937 random(std::random_device{}());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const PhysicPiece& piece = pieces[i];
    PhysicRigidBody* body = GetPlugin<PhysicRigidBody>();
    made.push_back(body);
    // The null stays in the result, so result i still belongs to piece i.
    if (!body) continue;
    const bool stays = static_cast<int32_t>(i) == settings.iStayingPiece;
    body->m_iKind = PHYSIC_SHAPE_BOX;
    body->m_vSize = piece.vSize;
    body->m_fMass = stays ? 0.0f : 1.0f;
    body->SetPosition(piece.vPosition);
    body->SetRotation(piece.qRotation);
    body->SetColGroup(stays ? STAYING_GROUP : FLYING_GROUP);
    const uint32_t mask = settings.uMask ? settings.uMask : 1;
    // With uMask 0 and uBaseMask 8 the staying piece gets 8 and the others 1.
    body->SetColMask(stays && settings.uBaseMask ? settings.uBaseMask : mask);
    if (stays) {
      body->SetOwner(settings.pOwner);
    } else {
      Vector3 away = piece.vPosition - settings.vCentre;
      const float length = std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z);
      // Stretches the offset to the length fPush: (3, 0, 4) has length 5, so a push of 50 gives
      // the factor 10 and the speed (30, 0, 40). The test avoids a division by zero.
      const float scale = length > 0.0f ? settings.fPush / length : 0.0f;
      body->AddLinearVelocity(Vector3(away.x * scale, away.y * scale, away.z * scale));
      const float spin = SpinSpeed(random);
      body->AddAngularVelocity(Vector3(spin, spin, spin));
    }
    if (manager) manager->AddObject(body);
  }
  return made;
}

}  // namespace Corvane
