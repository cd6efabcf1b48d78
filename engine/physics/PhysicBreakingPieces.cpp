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

// 5 to 9 with a random sign.
float SpinComponent(std::mt19937& random) {
  std::uniform_real_distribution<float> size(5.0f, 9.0f);
  return (random() & 1 ? 1.0f : -1.0f) * size(random);
}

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
    if (!body) continue;
    const bool stays = static_cast<int32_t>(i) == settings.iStayingPiece;
    body->m_iKind = PHYSIC_SHAPE_BOX;
    body->m_vSize = piece.vSize;
    body->m_fMass = stays ? 0.0f : 1.0f;
    body->SetPosition(piece.vPosition);
    body->SetRotation(piece.qRotation);
    body->SetColGroup(stays ? STAYING_GROUP : FLYING_GROUP);
    body->SetColMask(settings.uMask ? settings.uMask : 1);
    if (stays) {
      body->SetOwner(settings.pOwner);
    } else {
      Vector3 away = piece.vPosition - settings.vCentre;
      const float length = std::sqrt(away.x * away.x + away.y * away.y + away.z * away.z);
      away = length > 0.0f ? Vector3(away.x / length, away.y / length, away.z / length) : Vector3(0.0f, 1.0f, 0.0f);
      body->ApplyForce(Vector3(away.x * settings.fPush, away.y * settings.fPush, away.z * settings.fPush));
      body->ApplyTorque(Vector3(SpinComponent(random), SpinComponent(random), SpinComponent(random)));
    }
    if (manager) manager->AddObject(body);
  }
  return made;
}

}  // namespace Corvane
