// Burning of map actors: the heat grid over the level, the per-actor burn
// tables that ignition jobs on the workers hand their points to, and the job.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/JobManager.h"
#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/resources/EntityTransform.h"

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
  static void SetByte(int32_t cell, uint8_t value) {
    if ((value & HEAT_MASK) < Heat(cell)) ++s_uCoolings;
    Bytes()[cell] = value;
  }
  static void SetHeat(int32_t cell, uint8_t heat) {
    if ((heat & HEAT_MASK) < Heat(cell)) ++s_uCoolings;
    Bytes()[cell] = static_cast<uint8_t>((Bytes()[cell] & ~HEAT_MASK) | (heat & HEAT_MASK));
  }
  static void Clear();
  // Counts the times any cell lost heat: while it stays, a block once all
  // hot stays all hot.
  static uint64_t Coolings() { return s_uCoolings; }
  // One warmer (up to HOT) every cell of the 5 x 5 block around world point
  // (x, z); half the map's size plus a half, per axis.
  static void WarmAround(float halfX, float halfZ, float x, float z);
  // The first cells of the block's five rows, when every row is five cells
  // side by side on the grid; false otherwise.
  static bool BlockRows(float halfX, float halfZ, float x, float z, int32_t rows[5]);
  // WarmAround of a block given by BlockRows; whether every cell of it is
  // hot now.
  static bool WarmRows(const int32_t rows[5]);

  // A row (or column) of the grid from half the map's extent plus a half and
  // a coordinate; false far outside the grid or for not a number (no
  // overflowing conversion).
  static bool Axis(float half, float v, int32_t* out) {
    const float at = half + v;
    if (!(std::fabs(at) < 1.0e6f)) return false;
    *out = static_cast<int32_t>(at);
    return true;
  }
  // The cell of a row and column, or NO_CELL.
  static int32_t FromAxes(int32_t row, int32_t column) {
    const int64_t index = static_cast<int64_t>(row) * SIDE + column;
    const uint32_t cell = static_cast<uint32_t>(static_cast<int32_t>(index));
    return cell <= 0xFFFFFu ? static_cast<int32_t>(cell) : NO_CELL;
  }

 private:
  static uint8_t* Bytes();
  static uint64_t s_uCoolings;
};

// The heat cells under an actor's box, in the order the burning update walks
// them (rows along z, columns along x, 1 m apart), with their world and local
// points; made again when the actor's world matrix, box or map size change.
struct BurnBoxCells {
  struct Cell {
    int32_t iCell;            // BurnHeatGrid::NO_CELL when off the map
    Corvane::Vector3 vWorld;  // the box point in the world
    Corvane::Vector3 vLocal;  // (world x, 0, world z) back in the actor's space
    // The first cells of the five rows of the 5 x 5 block around, each row
    // five cells side by side; iBlock[0] is NO_CELL when the block is not
    // that simple (its edge off the grid) and is walked cell by cell.
    int32_t iBlock[5];
    // The block was all hot when the grid had this many coolings (plus one; 0: not known).
    uint64_t uHotAt;
    // The burn points within IGNITION_RADIUS of the cell: aNear[uFirst] on, uCount of them.
    uint32_t uFirst;
    uint32_t uCount;
  };
  // The radius around a hot cell whose burn points get ignition jobs.
  static constexpr float IGNITION_RADIUS = 1.5f;
  // Whether a point lies within radius of a local point (x and z).
  static bool Within(const Corvane::Vector3& point, const Corvane::Vector3& local, float radius) {
    const float dx = point.x - local.x, dz = point.z - local.z;
    const float d2 = dx * dx + dz * dz;
    // Clearly beyond the radius without the root; the root decides near it.
    return !(d2 > radius * radius * 1.0201f || std::sqrt(d2) >= radius);
  }
  // Whether the cells are those of this pose; makes them again when not.
  void Update(const Corvane::Matrix& world, const Corvane::BoundingBox& box, const Corvane::Vector2& mapSize,
              const std::vector<Corvane::Vector3>* points);
  std::vector<Cell> aCells;
  std::vector<uint32_t> aNear;
  int32_t iColumns = 0;  // cells per row

 private:
  bool m_bMade = false;
  Corvane::Matrix m_mWorld;
  Corvane::BoundingBox m_Box;
  Corvane::Vector2 m_vMapSize;
  std::vector<Corvane::Vector3> m_aPoints;
};

// The burn points of one actor: a flag and a fire per point, and the points
// ignition jobs have handed over for the main thread to light. The jobs only
// hand points over, under the lock; the flags and fires change on the main
// thread alone, which holds the lock while it changes them.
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
  // A job for the point is on its way: another would do nothing.
  bool IsQueued(size_t index) const { return index < m_aQueued.size() && m_aQueued[index]; }
  void MarkQueued(size_t index) {
    if (m_aQueued.size() <= index) m_aQueued.resize(index + 1, 0);
    m_aQueued[index] = 1;
  }
  void ClearQueued(size_t index) {
    if (index < m_aQueued.size()) m_aQueued[index] = 0;
  }
  std::vector<uint8_t>& Flags() { return m_aBurning; }
  std::vector<Corvane::Entity*>& Fires() { return m_apFires; }
  // Read without the lock by the main thread, the only one that changes them.
  bool Empty() const { return m_aBurning.empty() && m_apFires.empty(); }
  void Clear() { m_aBurning.clear(), m_apFires.clear(), m_aQueued.clear(); }
  // From a worker: the point waits for the main thread.
  void HandOver(int32_t index) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_aHandedOver.push_back(index);
    m_bHandedOver.store(true, std::memory_order_release);
  }
  // Whether points wait, without the lock.
  bool HasHandedOver() const { return m_bHandedOver.load(std::memory_order_acquire); }
  // Called with the lock held: the waiting points into out (emptied first);
  // both lists keep their storage.
  void TakeHandedOver(std::vector<int32_t>& out) {
    out.clear();
    out.swap(m_aHandedOver);
    m_bHandedOver.store(false, std::memory_order_release);
  }
  std::vector<int32_t> TakeHandedOver() {
    std::vector<int32_t> out;
    TakeHandedOver(out);
    return out;
  }

 private:
  std::mutex m_Lock;
  std::vector<uint8_t> m_aBurning;
  std::vector<Corvane::Entity*> m_apFires;
  std::vector<uint8_t> m_aQueued;
  std::vector<int32_t> m_aHandedOver;
  std::atomic<bool> m_bHandedOver{false};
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
