// What a controller is after: up to four entries (actors held by counted
// references, or fixed points), the last of them the current one, and the
// target mode that says how the controller picks again.
#pragma once
#include <cstdint>

namespace Corvane {
class GameActor;
}

struct TrackedActorRef {
  Corvane::GameActor* pActor = nullptr;
  float x = 0.0f, z = 0.0f;
  int32_t iValid = 0;  // 0 empty, 1 actor just stored, -1 actor seen alive or a point
  bool bGone = false;  // its actor was deleted (until the entry is set again)

  // The actor while it lives; a deleted actor is released and dropped.
  Corvane::GameActor* Get();
  // Position, refreshed from the actor while it lives.
  void GetLastPosition(float* outX, float* outZ);
  void Clear();
  // Holds actor (released before, empty when it is null or deleted); the position stays.
  void Hold(Corvane::GameActor* actor);
  // Holds actor and takes its position.
  void SetActor(Corvane::GameActor* actor);
  bool IsEmpty() const { return !pActor && iValid == 0; }
};

class AITarget {
 public:
  static constexpr int32_t MAX_ENTRIES = 4;
  enum Mode : int32_t {
    MODE_NONE = 0,
    MODE_ACTOR = 1,
    MODE_SPAWNER = 2,
    MODE_ENEMY_AHEAD = 4,
    MODE_PLAYER = 6,
    MODE_FRIEND = 7,
    MODE_ENEMY_PLAYER = 8,
    MODE_POINT = 9,
    MODE_CREATURES_CENTRE = 10,
  };

  AITarget() = default;
  ~AITarget() { Clear(); }
  AITarget(const AITarget&) = delete;
  AITarget& operator=(const AITarget&) = delete;

  void Clear();
  bool SetObject(Corvane::GameActor* actor, int32_t mode);
  void SetPoint(float x, float z, int32_t mode);
  void SetEntryObject(int32_t entry, Corvane::GameActor* actor);
  // The current (last) entry, or null when there is none or it is empty.
  TrackedActorRef* GetCurrent();
  Corvane::GameActor* GetCurrentActor();
  // False (0, 0) without a current entry. The call that finds the current
  // actor deleted empties the entry and answers the actor's last position.
  bool GetCurrentPosition(float* x, float* z);

  int32_t GetMode() const { return m_iMode; }
  void SetMode(int32_t mode) { m_iMode = mode; }
  int32_t GetCount() const { return m_iCount; }
  void SetCount(int32_t count) { m_iCount = count < 0 ? 0 : count > MAX_ENTRIES ? MAX_ENTRIES : count; }
  TrackedActorRef& Entry(int32_t i) { return m_aEntries[i & 3]; }

 private:
  int32_t m_iMode = MODE_NONE;
  int32_t m_iCount = 0;
  TrackedActorRef m_aEntries[MAX_ENTRIES];
};
