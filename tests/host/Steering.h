// Steers the local player of a program run through the fake pad: a waypoint
// becomes a left-stick deflection, an aim point a right-stick deflection and
// firing the right trigger, each worked out from the player's position and
// the game camera's turn as the program shows them. It only reads the game:
// positions, health and the mission's state are left to the program.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/ui/Input.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Waits.h"

namespace CorvaneTest {

// The local player once it stands settled on the terrain for 30 frames, else null.
inline Player* SettledPlayer(Game* game, int32_t* settledFrames) {
  if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return nullptr;
  auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
  Corvane::Map* map = game->GetMap();
  if (!player || !player->IsInScene() || !player->GetPhysicBody() || !map || !map->GetTerrain()) return nullptr;
  const Corvane::Vector3 p = player->GetPos();
  const float gap = std::fabs(p.y - map->GetTerrain()->GetHeight(p.x, p.z));
  *settledFrames = gap < 0.05f ? *settledFrames + 1 : 0;
  return *settledFrames >= 30 ? player : nullptr;
}

// The game camera's forward in the ground plane (x, z), of unit length.
inline Corvane::Vector2 CameraForward(Game* game) {
  const Corvane::Quaternion q = game->GetGameCamera()->GetRot();
  const Corvane::Vector2 f(2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
  const float length = std::hypot(f.x, f.y);
  return Corvane::Vector2(f.x / length, f.y / length);
}

#ifdef HOST_DATA_DIR
// The whole program on the demo data, bounded to 5000 frames.
inline HostOptions ProgramOptions() {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = 5000;
  return options;
}
// The null device's frames are short while loads take wall time: a run on it
// is bounded by a deadline of its own, not by frames.
inline HostOptions NullProgramOptions() { return ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds); }
#endif

// A run's bounds: frames counted from the game's first frame in play, since
// loading takes wall time and many short null-device frames pass meanwhile,
// and a wall-clock limit under the test's own timeout.
struct RunBound {
  WaitLimit limit{std::chrono::seconds(100)};
  uint64_t uInPlay = 0;
  // counting false: a frame spent waiting for wall-clock work (a spawn the
  // loaders hold back), bounded by the clock only.
  bool Within(Game* game, uint64_t frames, bool counting = true) {
    if (counting && game && game->GetState() == GS_GAME) ++uInPlay;
    return uInPlay <= frames && limit.Waiting("the run's phases to pass");
  }
};

// A stick's x (right) and y (up) for a direction in the ground plane (x, z),
// as the pad control reads it back: the camera's forward on the ground is the
// stick's up, and each axis loses the dead zone before the direction is taken.
struct Stick {
  int16_t x = 0;
  int16_t y = 0;
};

inline Stick StickToward(const Corvane::Vector2& direction, const Corvane::Quaternion* camera, int32_t deadzone) {
  float fx = 0.0f, fz = 1.0f;
  if (camera) {
    const Corvane::Quaternion& q = *camera;
    fx = 2.0f * (q.x * q.z + q.w * q.y);
    fz = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    const float length = std::hypot(fx, fz);
    if (length == 0.0f) fx = 0.0f, fz = 1.0f;
    else fx /= length, fz /= length;
  }
  const float length = std::hypot(direction.x, direction.y);
  if (!(length > 1e-6f)) return {};
  const float dx = direction.x / length, dz = direction.y / length;
  // The inverse of the control's turn into the camera's basis.
  const float right = dx * fz - dz * fx, forward = dx * fx + dz * fz;
  const float reach = float(32767 - std::clamp(deadzone, 0, 30000)) - 1.0f;
  auto axis = [&](float v) -> int16_t {
    if (std::fabs(v) * reach < 1.0f) return 0;
    const float raw = std::fabs(v) * reach + float(deadzone) + 1.0f;
    return int16_t(v < 0.0f ? -std::min(raw, 32767.0f) : std::min(raw, 32767.0f));
  };
  return {axis(right), axis(forward)};
}

class PadSteering {
 public:
  // Installs pads as the input's pad back end with pad 0 plugged in.
  explicit PadSteering(FakePads& pads) : m_Pads(pads) {
    m_Pads.Connect(0, true);
    if (Corvane::Input* input = Corvane::Input::Get()) input->SetPadBackend(&m_Pads);
  }
  ~PadSteering() {
    if (Corvane::Input* input = Corvane::Input::Get()) input->SetPadBackend(nullptr);
  }
  PadSteering(const PadSteering&) = delete;
  PadSteering& operator=(const PadSteering&) = delete;

  // The route to walk, in order; a point counts as reached within radius.
  void SetRoute(std::vector<Corvane::Vector3> points, float radius = 0.6f) {
    m_aRoute = std::move(points);
    m_uNext = 0;
    m_fRadius = radius;
  }
  // The point to face and shoot at, or none.
  void AimAt(const Corvane::Vector3& point) {
    m_vAim = point;
    m_bAim = true;
  }
  void StopAiming() { m_bAim = false; }
  // Closes in on a target to within range, facing it, and fires once in range.
  void Engage(const Corvane::Vector3& target, float range) {
    m_aRoute.assign(1, target);
    m_uNext = 0;
    m_fRadius = range;
    AimAt(target);
    m_bEngage = true;
  }
  void Fire(bool on) { m_bFire = on; }
  // Stops walking, aiming and firing.
  void Halt() {
    m_aRoute.clear();
    m_uNext = 0;
    m_bAim = m_bFire = m_bEngage = false;
  }

  bool Arrived() const { return m_uNext >= m_aRoute.size(); }
  size_t NextPoint() const { return m_uNext; }

  // Sets the pad for the frame to come from where the player stands now.
  void Steer(Player* player) {
    Game* game = Game::Get();
    Platform::PadData pad;
    if (player && game) {
      const Corvane::Vector3 at = player->GetPos();
      Corvane::GameCamera* camera = game->GetGameCamera();
      const Corvane::Quaternion rotation = camera ? camera->GetRot() : Corvane::Quaternion();
      const Corvane::Quaternion* basis = camera ? &rotation : nullptr;
      const int32_t deadzone = game->GetJoystickDeadzone();
      while (m_uNext < m_aRoute.size() &&
             std::hypot(m_aRoute[m_uNext].x - at.x, m_aRoute[m_uNext].z - at.z) < m_fRadius)
        ++m_uNext;
      if (m_uNext < m_aRoute.size()) {
        const Corvane::Vector3& to = m_aRoute[m_uNext];
        const Stick left = StickToward(Corvane::Vector2(to.x - at.x, to.z - at.z), basis, deadzone);
        pad.iThumbLX = left.x;
        pad.iThumbLY = left.y;
      }
      if (m_bAim) {
        const Stick right = StickToward(Corvane::Vector2(m_vAim.x - at.x, m_vAim.z - at.z), basis, deadzone);
        pad.iThumbRX = right.x;
        pad.iThumbRY = right.y;
      }
      const bool inRange = m_bEngage && std::hypot(m_vAim.x - at.x, m_vAim.z - at.z) <= m_fRadius;
      if (m_bFire || inRange) pad.uRightTrigger = 255;
    }
    // A pad at rest until the player takes it: the first deflection switches it over.
    if (pad != m_Last || m_bFirst) m_Pads.Set(0, pad);
    m_Last = pad;
    m_bFirst = false;
  }

 private:
  FakePads& m_Pads;
  std::vector<Corvane::Vector3> m_aRoute;
  size_t m_uNext = 0;
  float m_fRadius = 0.6f;
  Corvane::Vector3 m_vAim;
  bool m_bAim = false, m_bFire = false, m_bEngage = false, m_bFirst = true;
  Platform::PadData m_Last;
};

}  // namespace CorvaneTest
