// Burning of map actors: the heat grid over the level, the per-actor burn
// tables that ignition jobs on the workers hand their points to, and the job.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/JobManager.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {
class Entity;
}

// One byte per 1 m x 1 m cell of the current map; the low 7 bits hold the
// heat (0..127). Touched by the main thread only.
class BurnHeatGrid {
 public:
  static constexpr int32_t SIDE = 1024;
  static constexpr int32_t NO_CELL = -1;
  static constexpr uint8_t HOT = 120;
  static constexpr uint8_t HEAT_MASK = 0x7F;

  // The cell of world point (x, z) on a map of size (sizeX, sizeZ), or NO_CELL.
  static int32_t CellIndex(float sizeX, float sizeZ, float x, float z);
  // The cell under (x, z) on the current map; NO_CELL without one.
  static int32_t CurrentCell(float x, float z);
  static uint8_t Heat(int32_t cell) { return Bytes()[cell] & HEAT_MASK; }
  static void SetByte(int32_t cell, uint8_t value) { Bytes()[cell] = value; }
  static void SetHeat(int32_t cell, uint8_t heat) {
    Bytes()[cell] = static_cast<uint8_t>((Bytes()[cell] & ~HEAT_MASK) | (heat & HEAT_MASK));
  }
  static void Clear();

 private:
  static uint8_t* Bytes();
};

// The burn points of one actor: a flag and a fire per point, and the points
// ignition jobs have handed over for the main thread to light. Every access
// holds the lock: the jobs write from the workers.
class BurnTables {
 public:
  std::mutex& Lock() { return m_Lock; }
  // Called with the lock held.
  void GrowTo(size_t count) {
    if (m_aBurning.size() < count) m_aBurning.resize(count, 0);
    if (m_apFires.size() < count) m_apFires.resize(count, nullptr);
  }
  bool IsBurning(size_t index) const { return index < m_aBurning.size() && m_aBurning[index]; }
  void SetBurning(size_t index) { GrowTo(index + 1), m_aBurning[index] = 1; }
  std::vector<uint8_t>& Flags() { return m_aBurning; }
  std::vector<Corvane::Entity*>& Fires() { return m_apFires; }
  bool Empty() const { return m_aBurning.empty() && m_apFires.empty(); }
  void Clear() { m_aBurning.clear(), m_apFires.clear(); }
  // From a worker: the point waits for the main thread.
  void HandOver(int32_t index) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_aHandedOver.push_back(index);
  }
  // Called with the lock held.
  std::vector<int32_t> TakeHandedOver() {
    std::vector<int32_t> out;
    out.swap(m_aHandedOver);
    return out;
  }

 private:
  std::mutex m_Lock;
  std::vector<uint8_t> m_aBurning;
  std::vector<Corvane::Entity*> m_apFires;
  std::vector<int32_t> m_aHandedOver;
};

// Lights one burn point of an actor: it hands the point over to the actor's
// tables, for the main thread's next burning update to light (the fire joins
// the scene there). It holds a reference on the actor until it is deleted.
class BurnIgnitionJob : public Corvane::IThreadJob {
 public:
  BurnIgnitionJob(Corvane::PluginNode* actor, BurnTables* tables, int32_t index)
      : m_pActor(actor), m_pTables(tables), m_iIndex(index) {
    m_iGroup = 0;
    if (m_pActor) m_pActor->AddRef();
  }
  ~BurnIgnitionJob() override {
    if (m_pActor) m_pActor->Release();
  }
  void Run() override {
    if (m_pTables) m_pTables->HandOver(m_iIndex);
  }

 private:
  Corvane::PluginNode* m_pActor;
  BurnTables* m_pTables;
  int32_t m_iIndex;
};
