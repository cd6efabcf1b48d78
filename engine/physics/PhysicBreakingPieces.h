// Breaking a destroyable object into rigid boxes: one piece stays (static,
// tied to the owner entity, which rays that hit it report), the others fly
// apart at a speed away from the object's centre, spinning. Safe to call from
// a job thread: the pieces join the worlds on the main thread.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

class PluginNode;
class PhysicRigidBody;

struct PhysicPiece {
  Vector3 vPosition;
  Quaternion qRotation;
  Vector3 vSize{1.0f, 1.0f, 1.0f};
};

struct PhysicBreakSettings {
  Vector3 vCentre;
  // Speed added to each flying piece, away from the centre (a piece at the
  // centre gets none).
  float fPush = 50.0f;
  // The mask of the flying pieces; 0 takes 1.
  uint32_t uMask = 0;
  // The mask of the staying piece; 0 takes uMask.
  uint32_t uBaseMask = 0;
  // The piece that stays; -1 for none.
  int32_t iStayingPiece = 0;
  // The entity of the staying piece.
  PluginNode* pOwner = nullptr;
};

// Makes and registers one "PhysicRigidBody" box per piece (null entries where
// no master is registered); the caller removes them (RemoveObject) and deletes them.
std::vector<PhysicRigidBody*> MakeBreakingPieces(const std::vector<PhysicPiece>& pieces,
                                                 const PhysicBreakSettings& settings);

}  // namespace Corvane
