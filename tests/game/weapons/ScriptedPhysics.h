// A physics world whose rays answer what the test scripts; every ray is recorded.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "engine/physics/PhysicManager.h"

namespace WeaponsTest {

// Stands in for the physics world: it computes no geometry, records each ray it is asked for and
// answers from what the test has set. Multi-hit rays go to a callback, 2D closest rays to a table
// of walls, and 3D rays to a ground callback. It also tracks the hold on a ray batch, so a test
// can see which 2D closest rays were cast under it.
class ScriptedPhysics : public Corvane::PhysicManager {
 public:
  struct Ray {
    Corvane::Vector2 from, to;
    uint32_t group, mask;
  };
  bool IsEnabled() const override { return m_bOn; }
  std::vector<Corvane::ID> RaycastMulti2D(const Corvane::Vector2& from, const Corvane::Vector2& to, uint32_t group, uint32_t mask,
                                 Corvane::Entity*) override {
    m_aMulti.push_back({from, to, group, mask});
    // The callback gets the ray's index counted from 0, so a script can answer the first ray
    // differently from the second. Without a callback nothing is struck.
    return m_Multi ? m_Multi(m_aMulti.size() - 1, from, to) : std::vector<Corvane::ID>{};
  }
  Corvane::Entity* RaycastClosest(const Corvane::Vector3& from, const Corvane::Vector3& to, uint32_t group, uint32_t mask,
                         RaycastResult* result, Corvane::Entity*) override {
    // The ray is recorded on the ground plane as x and z, and its height is dropped.
    m_aClosest3D.push_back({Corvane::Vector2(from.x, from.z), Corvane::Vector2(to.x, to.z), group, mask});
    // Cleared first, so a ground script that leaves the result alone means a miss. The callback's
    // own bool is not used.
    if (result) result->hit = false;
    if (m_Ground) m_Ground(from, to, result);
    return nullptr;
  }
  Corvane::Entity* RaycastClosest2D(const Corvane::Vector2& from, const Corvane::Vector2& to, uint32_t group, uint32_t mask,
                           RaycastResult* result, Corvane::Entity*) override {
    m_aClosest.push_back({from, to, group, mask});
    m_aClosestHeld.push_back(m_bHeld);
    if (result) result->hit = false;
    // The mask must match exactly, and the ray's ends play no part: a wall answers from wherever
    // the ray starts.
    auto it = m_Walls.find(mask);
    if (it == m_Walls.end()) return nullptr;
    if (result) *result = {true, Corvane::Vector3(it->second.point.x, it->second.point.y, 0.0f), Corvane::Vector3(0, 0, 0)};
    return it->second.pStruck;
  }
  struct Wall {
    Corvane::Vector2 point;
    Corvane::Entity* pStruck;
  };
  // A ray batch's hold of the lock: taken how often, held now.
  void HoldRays() override {
    ++m_iHolds;
    m_bHeld = true;
  }
  void ReleaseRays() override { m_bHeld = false; }
  int32_t m_iHolds = 0;
  bool m_bHeld = false;
  std::vector<bool> m_aClosestHeld;
  bool m_bOn = true;
  std::function<std::vector<Corvane::ID>(size_t, const Corvane::Vector2&, const Corvane::Vector2&)> m_Multi;
  std::map<uint32_t, Wall> m_Walls;  // by ray mask
  // A 3D ray that hits writes the result and answers true.
  std::function<bool(const Corvane::Vector3&, const Corvane::Vector3&, RaycastResult*)> m_Ground;
  std::vector<Ray> m_aMulti, m_aClosest, m_aClosest3D;
};

}  // namespace WeaponsTest
