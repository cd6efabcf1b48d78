// A list of game actors with a compact record of each kept beside it in one
// array: walks over many actors test the records and touch an actor itself
// only when its record passes. The actor rewrites its rows whenever what the
// record holds changes (a move, a new team or size), so the two never differ.
//
// The owner's lock guards the table: Add, Remove and the walks run under it;
// an actor's own row is rewritten under a shared hold of it.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/foundation/Locks.h"
#include "engine/foundation/MathTypes.h"

namespace Corvane {

class GameActor;

struct ActorRecord {
  Vector3 vPos{0.0f, 0.0f, 0.0f};  // the actor's position
  uint32_t uFlags = 0;             // its node flags
  Vector3 vFoot{0.0f, 0.0f, 0.0f}; // characters: where the body stands; others: the position
  float fHeight = 0.0f;            // characters: the body's height
  float fRadius = INFINITY;        // characters: half the body's width; others reach everywhere
  int32_t iTeam = 0;               // characters: the team
};

class ActorTable {
 public:
  // keepOrder: a removal shifts the later rows down instead of moving the
  // last row into the gap.
  ActorTable(ICriticalSection& lock, bool keepOrder) : m_Lock(lock), m_bKeepOrder(keepOrder) {}
  // Actors still listed lose their link to the table.
  ~ActorTable();
  ActorTable(const ActorTable&) = delete;
  ActorTable& operator=(const ActorTable&) = delete;

  ICriticalSection& GetLock() const { return m_Lock; }

  // The rest under the lock.
  // Appends the actor with its record; false when it is listed already (or
  // lists too many tables to take another one).
  bool Add(GameActor* actor);
  // Takes the actor out; false when it is not listed.
  bool Remove(GameActor* actor);
  bool Contains(const GameActor* actor) const;
  size_t Size() const { return m_aActors.size(); }
  const std::vector<GameActor*>& Actors() const { return m_aActors; }
  const std::vector<ActorRecord>& Records() const { return m_aRecords; }

  // visit(record, actor) for every row in order.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    const ActorRecord* records = m_aRecords.data();
    GameActor* const* actors = m_aActors.data();
    for (size_t i = 0, n = m_aActors.size(); i < n; ++i) visit(records[i], actors[i]);
  }
  // visit(record, actor) in order for every row whose ground circle (the
  // position's x and z, fRadius + extra) may hold the point (x, z). A
  // quick test with a little slack: the visit makes the exact one. Rows
  // with an infinite or non-finite radius or position are always visited.
  template <class Visit>
  void ForEachNear(float x, float z, float extra, Visit&& visit) const {
    const size_t n = m_aActors.size();
    const float* gx = m_aGroundX.data();
    const float* gz = m_aGroundZ.data();
    const float* gr = m_aGroundR.data();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 px = _mm_set1_ps(x), pz = _mm_set1_ps(z), add = _mm_set1_ps(extra);
    const __m128 slackBase = _mm_set1_ps(std::fabs(extra) + 1.0f), slackScale = _mm_set1_ps(1e-3f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; i + 4 <= n; i += 4) {
      const __m128 dx = _mm_sub_ps(_mm_loadu_ps(gx + i), px), dz = _mm_sub_ps(_mm_loadu_ps(gz + i), pz);
      const __m128 r = _mm_loadu_ps(gr + i);
      const __m128 slack = _mm_mul_ps(_mm_add_ps(_mm_andnot_ps(sign, r), slackBase), slackScale);
      const __m128 reach = _mm_add_ps(_mm_andnot_ps(sign, _mm_add_ps(r, add)), slack);
      const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dz, dz));
      // Not beyond: a NaN anywhere keeps the row.
      int mask = _mm_movemask_ps(_mm_cmpngt_ps(d2, _mm_mul_ps(reach, reach)));
      while (mask) {
        const int bit = __builtin_ctz(static_cast<unsigned>(mask));
        mask &= mask - 1;
        visit(m_aRecords[i + bit], m_aActors[i + bit]);
      }
    }
#endif
    for (; i < n; ++i) {
      const float dx = gx[i] - x, dz = gz[i] - z;
      const float slack = (std::fabs(gr[i]) + std::fabs(extra) + 1.0f) * 1e-3f;
      const float reach = std::fabs(gr[i] + extra) + slack;
      if (!(dx * dx + dz * dz > reach * reach)) visit(m_aRecords[i], m_aActors[i]);
    }
  }
  // visit(record, actor) from the last row to the first until it returns true;
  // the actor it stopped at, or null.
  template <class Visit>
  GameActor* FindLast(Visit&& visit) const {
    const ActorRecord* records = m_aRecords.data();
    GameActor* const* actors = m_aActors.data();
    for (size_t i = m_aActors.size(); i-- > 0;)
      if (visit(records[i], actors[i])) return actors[i];
    return nullptr;
  }

 private:
  friend class GameActor;
  // Row index of the actor's link to this table, or -1.
  int32_t LinkOf(const GameActor* actor) const;
  void SetRow(GameActor* actor, uint32_t row);
  // The record into a row and its ground columns.
  void Write(uint32_t row, const ActorRecord& record);

  ICriticalSection& m_Lock;
  const bool m_bKeepOrder;
  std::vector<GameActor*> m_aActors;
  std::vector<ActorRecord> m_aRecords;
  // The ground circles of the records, column by column, for ForEachNear.
  std::vector<float> m_aGroundX, m_aGroundZ, m_aGroundR;
};

}  // namespace Corvane
