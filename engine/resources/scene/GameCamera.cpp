/*
 * Moves the game's view camera. A GameCamera follows one node held in m_Node: it steps the node,
 * blends toward its pose or copies it, then adds shakes on top. The nodes work out the pose,
 * either by looking at a focus point taken from a followed or watched player, or by playing a
 * camera path relative to a target entity. SetActiveView marks the followed node, and a marked
 * GameCameraNode skips updates that do not come from the game camera. Dynamic properties asked of
 * the game camera are answered by its node.
 */
#include "engine/resources/GameCamera.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Noise.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/CameraPath.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/GameCameraHost.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapCharacter.h"
#include "engine/resources/MapRegistry.h"

namespace Corvane {

namespace {

constexpr uint8_t VK_SPACE = 32;

// The callers add this up or scale by it, so the application's time is taken as the length of the
// frame and not as a running clock: 16000 gives 0.016. Without an application no time passes.
float FrameSeconds() {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
}

int64_t FrameMicroseconds() {
  Application* app = Application::Get();
  return app ? app->GetTimeMicroseconds() : 0;
}

// The +z axis turned by q: the third row of its matrix.
Vector3 ForwardOf(const Quaternion& q) {
  const Matrix m = QuaternionToMatrix(q);
  return Vector3(m.m[2][0], m.m[2][1], m.m[2][2]);
}

// Points are row vectors here, so the translation is the fourth row.
Vector3 TranslationOf(const Matrix& m) { return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]); }

Quaternion NormalizedOrSame(const Quaternion& q) {
  // A zero quaternion comes back unchanged instead of being divided by zero. For (0, 0, 0, 2) the
  // length is 2, the scale 0.5 and the result the identity.
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  const float scale = length == 0.0f ? 1.0f : 1.0f / length;
  return Quaternion(q.x * scale, q.y * scale, q.z * scale, q.w * scale);
}

// Component-wise q0 + (q1 - q0) t, negated when the two lie on opposite sides.
Quaternion LerpComponents(const Quaternion& q0, const Quaternion& q1, float t) {
  Quaternion out(q0.x + (q1.x - q0.x) * t, q0.y + (q1.y - q0.y) * t, q0.z + (q1.z - q0.z) * t,
                 q0.w + (q1.w - q0.w) * t);
  if (q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w < 0.0f) out = Quaternion(-out.x, -out.y, -out.z, -out.w);
  return out;
}

// The Hamilton product a . b (b applied first, a last).
Quaternion Hamilton(const Quaternion& a, const Quaternion& b) {
  return Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

CameraNode* DefaultNode() {
  IGameCameraHost* host = GetGameCameraHost();
  return host ? host->GetDefaultCameraNode() : nullptr;
}

bool IsCameraNode(Scriptable* object) { return ptr_cast<CameraNode>(object) != nullptr; }

}  // namespace

bool MapCameraSettings::Read(MapCameraSettings* out) {
  Map* map = Map::GetCurrent();
  // On false nothing has been written, so callers keep the defaults they set beforehand.
  if (!map || !out) return false;
  out->bFakePerspective = map->IsFakePerspective();
  out->fHeight = map->GetCameraHeight();
  out->fOffset = map->GetCameraOffset();
  out->fFov = map->GetCameraFov();
  out->fOrigHeight = map->GetOrigCameraHeight();
  out->fOrigOffset = map->GetOrigCameraOffset();
  return true;
}

// ================================================================ CameraNode

void CameraNode::RegisterProperties(const char* typeName) {
  Camera::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Camera Node"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Active", CV_OFFSET(m_bNodeActive), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "KeepPlayersWithin", CV_OFFSET(m_bKeepPlayersWithin), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "UsePartyDistance", CV_OFFSET(m_bUsePartyDistance), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "GameAreaSize", CV_OFFSET(m_fGameAreaSize), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Debug", CV_OFFSET(m_bDebug), 1));
  // Besides describing the fields this call sets their defaults, so calling it again later would
  // overwrite loaded values.
  m_bNodeActive = true;
  m_bKeepPlayersWithin = false;
  m_bUsePartyDistance = false;
  m_fGameAreaSize = 0.7f;
  m_bDebug = false;
}

void CameraNode::Init() {
  Camera::Init();
  SetFov(45.0f);
  SetZFar(1000.0f);
}

void CameraNode::Update() {
  // Derived nodes write m_vPos and m_qRot directly, so the whole transform is flagged here before
  // Camera::Update. They call this at the end of their own update for that reason.
  m_uTransformBits = TRANSFORM_ALL;
  SetAutomaticAspect();
  Camera::Update();
}

void CameraNode::onAddToScene() {
  const BoundingBox box = GetBoundingBox();
  // Both corners within 0.1 of the origin count as no box, and a cube of side 0.6 takes its place.
  // A corner at (0.05, 0.05, 0.05) has a squared length of 0.0075 and passes the test.
  if (Vector3Dot(box.vMin, box.vMin) < 0.01f && Vector3Dot(box.vMax, box.vMax) < 0.01f)
    SetBoundingBox(BoundingBox{Vector3(-0.3f, -0.3f, -0.3f), Vector3(0.3f, 0.3f, 0.3f)});
}

// ================================================================ GameCamera

void GameCamera::RegisterProperties(const char* typeName) {
  Camera::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(STRING, FLOAT)", "SetCamera", "VOID", 2, MakeHandler(&GameCamera::SetCameraFN)));
  RegisterFunction(typeName,
                   FunctionInfo("(FLOAT, FLOAT)", "SetRotation", "VOID", 2, MakeHandler(&GameCamera::SetRotationFN)));
  RegisterFunction(typeName, FunctionInfo("(FLOAT, FLOAT)", "Shake", "VOID", 2, MakeHandler(&GameCamera::ShakeFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetCameraNode", "Object", 0, MakeHandler(&GameCamera::GetCameraNodeFN)));
}

void GameCamera::Reset() {
  m_vPos = Vector3(0.0f, 0.0f, 0.0f);
  // The identity: a zero quaternion is no rotation at all.
  m_qRot = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
  m_uTransformBits = TRANSFORM_ALL;
  m_aShakes.clear();
}

void GameCamera::Init() {
  Reset();
  Camera::Init();
  SetFov(45.0f);
  SetZFar(1000.0f);
  // With no node and a zero rate, the first UpdateCamera takes the default node and jumps straight
  // to its pose.
  m_fProgress = 0.0f;
  m_fRate = 0.0f;
  m_Node.Set(nullptr);
  m_uRunningTime = 0;
}

void GameCamera::Update() {
  IGameCameraHost* host = GetGameCameraHost();
  // A host that drives the camera suppresses this step; two steps in one frame would age the blend
  // and the shakes twice.
  if (!host || !host->DrivesGameCamera()) UpdateCamera(this);
  Camera::Update();
}

Camera* GameCamera::ResolveOrDefault() {
  if (Camera* node = m_Node.Get()) return node;
  m_Node.Set(DefaultNode());
  // Rate 0 and progress 1 mean that the next step copies the default node's pose instead of
  // blending to it.
  m_fRate = 0.0f;
  m_fProgress = 1.0f;
  return m_Node.Get();
}

// A null node selects the default one, while an object of another type is refused and leaves the
// current node in place. The rate is the progress per second: 2 ends the blend after about half a
// second, 0 cuts at once.
void GameCamera::SetCamera(GameCamera* camera, Scriptable* node, float rate) {
  if (!camera) return;
  if (node && !IsCameraNode(node)) {
    CV_LOG(LOG_ERROR, "Corvane::GameCamera::SetCamera(254)->ERROR: %s", "Invalid camera node");
    return;
  }
  // The old node loses its mark before the new one gains it, so choosing the same node again
  // leaves it marked.
  if (Camera* current = camera->m_Node.Get()) current->SetActiveView(false);
  Scriptable* next = node ? node : static_cast<Scriptable*>(DefaultNode());
  camera->m_Node.Set(next);
  if (Camera* followed = camera->m_Node.Get()) followed->SetActiveView(true);
  camera->m_fProgress = 0.0f;
  camera->m_fRate = rate;
}

void GameCamera::SetCameraByName(GameCamera* camera, const char* name, float rate) {
  Scriptable* node = nullptr;
  if (name && *name) {
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
    // A name that is not found gives null, and so selects the default node just as an empty name
    // does.
    node = scene ? scene->Find(name) : nullptr;
  }
  SetCamera(camera, node, rate);
}

// Shakes stack: each keeps its own remaining time and UpdateCamera adds up their offsets. One with
// duration zero still acts for a single step, because spent shakes are dropped only after being
// applied.
void GameCamera::AddShake(float amplitude, float duration) {
  CameraShake shake;
  shake.fAmplitude = amplitude;
  shake.fDuration = duration;
  shake.fRemaining = duration;
  m_aShakes.push_back(shake);
}

void GameCamera::UpdateCamera(GameCamera* camera) {
  if (!camera) return;
  Camera* node = camera->m_Node.Get();
  if (!node) {
    camera->m_Node.Set(DefaultNode());
    node = camera->m_Node.Get();
    if (node) node->SetActiveView(true);
    camera->m_fProgress = 0.0f;
  }
  // Comes after the fallback, which resets the progress, so that a zero rate is a cut in both
  // cases.
  if (camera->m_fRate == 0.0f) camera->m_fProgress = 1.0f;
  if (!camera->m_bActiveView) {
    // Taking the mark away lets a GameCameraNode update itself again while this camera is not in
    // view.
    if (node) node->SetActiveView(false);
    return;
  }
  Application* app = Application::Get();
  // A time factor under 0.01 counts as paused: the node, the blend and the shakes hold still, and
  // only Camera::Update runs.
  const bool paused = app && app->GetTimeFactor() < 0.01f;
  if (!paused) {
    const float dt = FrameSeconds();
    if (node) {
      // The flag opens the node's Update for this one call. Without it a marked GameCameraNode
      // would return early and its pose would freeze.
      if (CameraNode* followed = ptr_cast<CameraNode>(node)) followed->m_bDrivenByGameCamera = true;
      node->Update();
      if (CameraNode* followed = ptr_cast<CameraNode>(node)) followed->m_bDrivenByGameCamera = false;
      node->SetActiveView(true);
      if (camera->m_fProgress < 1.0f) {
        // Each step closes the share p of the gap that is left, not of the gap at the start. With
        // rate 1, dt 0.1 and a resting node, p runs 0, 0.1, 0.2 and a gap of 10 becomes 10, 9,
        // 7.2. The first step after a switch therefore moves nothing.
        const float p = camera->m_fProgress;
        camera->m_vPos = camera->m_vPos + (node->GetPos() - camera->m_vPos) * p;
        camera->m_qRot = NormalizedOrSame(camera->m_qRot);
        QuaternionLerpAxes(camera->m_qRot, NormalizedOrSame(node->GetRot()), p);
        if (camera->m_fFov != node->GetFov()) camera->SetFov(camera->m_fFov + (node->GetFov() - camera->m_fFov) * p);
        camera->m_fProgress = std::min(1.0f, p + dt * camera->m_fRate);
      } else {
        camera->m_vPos = node->GetPos();
        camera->m_qRot = node->GetRot();
        MapCameraSettings map;
        const bool haveMap = MapCameraSettings::Read(&map);
        // Under fake perspective the map's field of view replaces the node's.
        camera->SetFov(haveMap && map.bFakePerspective ? map.fFov : node->GetFov());
      }
    }
    // Shakes: fractal noise scaled by a Bezier envelope over the shake's life.
    camera->m_uRunningTime += static_cast<uint64_t>(std::max<int64_t>(0, FrameMicroseconds()));
    // The sum is kept in whole microseconds and turned into a float only here, so short frames are
    // not rounded away as it grows.
    const float seconds = static_cast<float>(static_cast<double>(camera->m_uRunningTime) * 1e-6);
    for (CameraShake& shake : camera->m_aShakes) {
      const float t = shake.fRemaining * seconds;
      // Each axis samples the noise at a different order of the same three factors, so the offsets
      // do not move in step.
      const float nx = FractalNoise3D(t, 1.1f * t, 1.2f * t);
      const float ny = FractalNoise3D(1.1f * t, 1.2f * t, t);
      const float nz = FractalNoise3D(1.2f * t, t, 1.1f * t);
      // w falls from 1 to 0 over the shake's life. The envelope is a cubic Bezier with the control
      // values 0, 1, 1 and 0.5, so it starts from nothing. At half life w and u are both 0.5,
      // which gives 0.0625 + 0.375 + 0.375 = 0.8125.
      const float w = shake.fDuration > 0.0f ? shake.fRemaining / shake.fDuration : 0.0f;
      const float u = 1.0f - w;
      const float envelope = 0.5f * u * u * u + 3.0f * w * u * u + 3.0f * w * w * u;
      // Once the blend is over, the next step copies the node's position again, so offsets do not
      // pile up in m_vPos.
      camera->m_vPos = camera->m_vPos + Vector3(nx, ny, nz) * (shake.fAmplitude * envelope);
      shake.fRemaining -= dt;
    }
    camera->m_aShakes.erase(std::remove_if(camera->m_aShakes.begin(), camera->m_aShakes.end(),
                                           [](const CameraShake& s) { return s.fRemaining <= 0.0f; }),
                            camera->m_aShakes.end());
    camera->m_vForward = ForwardOf(camera->m_qRot);
    camera->m_uTransformBits = TRANSFORM_ALL;
    camera->SetAutomaticAspect();
  }
  // The qualified call bypasses GameCamera::Update, which can call back into this function.
  camera->Camera::Update();
}

const PropertyInfo* GameCamera::NodeProperty(Camera* node, uint32_t id) {
  const PropertyInfo* info = node ? GetPropertyById(id) : nullptr;
  if (!info) return nullptr;
  // Only a record of the node's own type.
  return node->FindProperty(info->name) == info ? info : nullptr;
}

PropertyInfo GameCamera::FindDynamicProperty(const char* name) {
  // Even a lookup can change state: with no node set, this adopts the default one and ends any
  // blend.
  Camera* node = ResolveOrDefault();
  const PropertyInfo* info = node && name ? node->FindProperty(name) : nullptr;
  return info ? *info : PropertyInfo();
}

PropertyInfo GameCamera::GetDynamicProperty(uint32_t id) {
  const PropertyInfo* info = NodeProperty(ResolveOrDefault(), id);
  return info ? *info : PropertyInfo();
}

Variant GameCamera::GetDynamicValue(uint32_t id, uint32_t element) {
  Camera* node = ResolveOrDefault();
  const PropertyInfo* info = NodeProperty(node, id);
  // An unknown id or an element past the count gives an empty Variant; SetDynamicValue drops the
  // write in the same cases.
  if (!info || element >= info->count) return Variant();
  return GetProperty(node, info->name, element);
}

void GameCamera::SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) {
  Camera* node = ResolveOrDefault();
  const PropertyInfo* info = NodeProperty(node, id);
  if (!info || element >= info->count) return;
  SetProperty(value, node, info->name, element);
}

Variant* GameCamera::SetCameraFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) return result;
  const float rate = argc > 1 ? argv[1].ToFloat() : 1.0f;
  // Scripts may pass the node itself or its name; whatever is not an object is read as a name.
  if (argv[0].GetType() == PT_OBJECT)
    SetCamera(this, argv[0].ToObject(), rate);
  else
    SetCameraByName(this, argv[0].ToString().c_str(), rate);
  return result;
}

Variant* GameCamera::SetRotationFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) return result;
  const float duration = argc > 1 ? argv[1].ToFloat() : 0.85f;
  if (CameraNode* node = ptr_cast<CameraNode>(ResolveOrDefault())) node->SetRotation(argv[0].ToFloat(), duration);
  return result;
}

Variant* GameCamera::ShakeFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) return result;
  AddShake(argv[0].ToFloat(), argc > 1 ? argv[1].ToFloat() : 0.1f);
  return result;
}

// Does not fall back to the default node, so the result holds a null object while none is set.
Variant* GameCamera::GetCameraNodeFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(static_cast<Scriptable*>(m_Node.Get()));
  return result;
}

// ================================================================ GameCameraNode

void GameCameraNode::RegisterProperties(const char* typeName) {
  CameraNode::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "Rotation", CV_OFFSET(m_fRotation), 1, MakeSetter(&GameCameraNode::SetRotationCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "JoyDumpingFactor", CV_OFFSET(m_fJoyDumpingFactor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "JoyScaleBox", CV_OFFSET(m_vJoyScaleBox), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "JoyForwardOffsetFactor", CV_OFFSET(m_fJoyForwardOffsetFactor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseForwardOffset", CV_OFFSET(m_fMouseForwardOffset), 1));
  m_fRotation = 0.0f;
  m_fJoyDumpingFactor = 9.0f;
  m_vJoyScaleBox = Vector2(0.3f, 0.5f);
  m_fJoyForwardOffsetFactor = -3.0f;
  m_fMouseForwardOffset = -4.0f;
}

void GameCameraNode::Init() {
  Camera::Init();
  SetFov(45.0f);
  SetZFar(1000.0f);
  m_uBlendElapsed = 0;
  m_fBlendStart = m_fBlendTarget = m_fBlendDuration = 0.0f;
  m_fPadOffsetX = m_fPadOffsetZ = 0.0f;
  m_vFocus = Vector3(0.0f, 0.0f, 0.0f);
  m_fZoom = 1.0f;
}

// Starts from the present angle, so a call during a turn carries on from there. Angles are blended
// as plain numbers: going from 350 to 10 turns back by 340 degrees, while 370 as the target goes
// the short way.
void GameCameraNode::SetRotation(float angle, float duration) {
  m_fBlendStart = m_fRotation;
  m_fBlendTarget = angle;
  m_uBlendElapsed = 0;
  m_fBlendDuration = duration;
}

void GameCameraNode::SetRotationCB(const Variant* value, uint32_t) {
  if (value) SetRotation(value->ToFloat(), 1.0f);
}

void GameCameraNode::Update() {
  // The followed node is stepped by the game camera, once a frame.
  if (m_bActiveView && !m_bDrivenByGameCamera) return;
  if (m_bNodeActive) {
    const float dt = FrameSeconds();
    // h is the height above the focus and o the distance behind it. These values serve when no map
    // is current and give a pitch of 45 degrees.
    float h = 15.0f, o = 15.0f;
    MapCameraSettings map;
    if (MapCameraSettings::Read(&map)) {
      h = map.bFakePerspective ? map.fHeight : map.fOrigHeight;
      o = map.bFakePerspective ? map.fOffset : map.fOrigOffset;
    }
    // Zoom scales both alike, so it changes the distance but not the pitch.
    h *= m_fZoom;
    o *= m_fZoom;

    // With this pitch, backing off along the view by sqrt(o * o + h * h) covers both h and o. For
    // h = 3 and o = 4 the angle is about 36.9 degrees and the distance 5.
    const Quaternion pitch = QuaternionFromEulerDegrees(std::atan2(h, o) * RADIANS_TO_DEGREES, 0.0f, 0.0f);
    if (m_fBlendDuration > 0.0f) {
      const uint64_t durationUs = static_cast<uint64_t>(static_cast<double>(m_fBlendDuration) * 1e6);
      m_uBlendElapsed = std::min<uint64_t>(m_uBlendElapsed + static_cast<uint64_t>(std::max<int64_t>(0, FrameMicroseconds())),
                                           durationUs);
      // A duration under one microsecond truncates to 0 and counts as finished, which avoids
      // dividing by zero.
      const float c = durationUs ? static_cast<float>(static_cast<double>(m_uBlendElapsed) / durationUs) : 1.0f;
      const float u = 1.0f - c;
      // A cubic Bezier with the control values 0, 0.01, 0.99 and 1, squared in the next step, so
      // the turn starts slowly. Halfway in time s is 0.5 and its square 0.25: a turn from 0 to 90
      // stands at 22.5.
      const float s = std::clamp(0.03f * c * u * u + 2.97f * c * c * u + c * c * c, 0.0f, 1.0f);
      m_fRotation = m_fBlendStart + (m_fBlendTarget - m_fBlendStart) * s * s;
      if (std::fabs(m_fBlendTarget - m_fRotation) < 0.001f) {
        // A zero duration marks the turn as done and sends later updates to the other branch.
        m_fBlendDuration = 0.0f;
        m_fRotation = m_fBlendTarget;
      }
      // Pitch is applied first and yaw last, so the yaw turns about the world's vertical axis and
      // the view does not roll.
      m_qRot = Hamilton(QuaternionFromEulerDegrees(0.0f, m_fRotation, 0.0f), pitch);
    } else {
      const Quaternion goal = Hamilton(QuaternionFromEulerDegrees(0.0f, m_fRotation, 0.0f), pitch);
      // Outside a turn a changed pitch is eased in: 5 percent of the gap is left after one update,
      // 0.25 percent after two.
      m_qRot = LerpComponents(m_qRot, goal, 0.95f);
    }
    m_vForward = ForwardOf(m_qRot);
    float length = std::sqrt(m_vForward.x * m_vForward.x + m_vForward.z * m_vForward.z);
    // A view straight down has no horizontal part; a length of 1 then leaves dx and dz at zero.
    if (length == 0.0f) length = 1.0f;
    const float dx = m_vForward.x / length, dz = m_vForward.z / length;
    // Has to come before the position, because spectating replaces h and o.
    UpdateFocus(dt, dx, dz, &h, &o);
    m_vPos = m_vFocus - m_vForward * std::sqrt(o * o + h * h);
  }
  CameraNode::Update();
}

// Picks the first focus that applies: the followed player, a followed actor that is no player,
// then a watched player in game type 1. dx and dz are the view direction flattened to the ground,
// with length one. Branches that return without writing m_vFocus keep its last value.
void GameCameraNode::UpdateFocus(float dt, float dx, float dz, float* h, float* o) {
  IGameCameraHost* host = GetGameCameraHost();
  GameActor* actor = host ? MapRegistry::FindGameActor(host->GetFollowedNetworkID()) : nullptr;
  ICameraPlayer* player = actor ? actor->AsCameraPlayer() : nullptr;
  if (player) {
    if (!m_bActiveView) {
      m_vFocus = Vector3(0.0f, 0.0f, 0.0f);
      return;
    }
    const Vector3 p = TranslationOf(actor->GetWorldMatrix());
    // Update has already used m_fZoom by now, so this change shows from its next run on.
    m_fZoom += (player->GetCameraZoomFactor() - m_fZoom) * 0.1f;
    const uint8_t device = player->GetInputDevice();
    if (device == ICameraPlayer::DEVICE_KEYBOARD_MOUSE) {
      const Vector3 aim = player->GetMouseAimPoint();
      // The focus leans 30 percent of the way toward the aim point, on top of the fixed offset
      // along the view. With dx = 0, a player at x = 10 aiming at x = 20 gives 13.
      m_vFocus = Vector3(p.x + dx * m_fMouseForwardOffset + 0.3f * (aim.x - p.x), p.y,
                         p.z + dz * m_fMouseForwardOffset + 0.3f * (aim.z - p.z));
    } else if (device < ICameraPlayer::DEVICE_KEYBOARD_MOUSE) {
      const Vector3 target = player->GetTargetPos();
      const float ax = target.x - p.x, az = target.z - p.z;
      if (std::sqrt(ax * ax + az * az) - PAD_LEAD_DISTANCE > 0.1f) {
        // Splits the target's offset into parts along and across the view, so that each gets its
        // own scale. Looking along +z, an offset of (2, 4) gives along 4 and across 2; with the
        // default box of 0.3 and 0.5 the goal is (0.6, 2).
        const float along = ax * dx + az * dz;
        const float across = ax * dz - az * dx;
        const float goalX = along * dx * m_vJoyScaleBox.y + across * dz * m_vJoyScaleBox.x;
        const float goalZ = along * dz * m_vJoyScaleBox.y + across * -dx * m_vJoyScaleBox.x;
        m_fPadOffsetX += (goalX - m_fPadOffsetX) * m_fJoyDumpingFactor * dt;
        m_fPadOffsetZ += (goalZ - m_fPadOffsetZ) * m_fJoyDumpingFactor * dt;
      } else {
        const float k = dt > 1.0f ? 0.9f : dt;
        // With the target close again, the lead fades out instead of dropping at once: at the
        // default factor of 9 and a dt of 0.016 it loses 14.4 percent a step.
        m_fPadOffsetX -= m_fPadOffsetX * m_fJoyDumpingFactor * k;
        m_fPadOffsetZ -= m_fPadOffsetZ * m_fJoyDumpingFactor * k;
      }
      m_vFocus = Vector3(p.x + dx * m_fJoyForwardOffsetFactor + m_fPadOffsetX, p.y,
                         p.z + dz * m_fJoyForwardOffsetFactor + m_fPadOffsetZ);
    }
    return;
  }
  if (actor) {
    // No characters yet: an actor the game follows that is not a player is
    // looked at from above where it stands.
    m_vFocus = TranslationOf(actor->GetWorldMatrix());
    return;
  }
  // Past this check a host exists, which UpdateSpectator relies on.
  if (!host || host->GetGameType() != 1) {
    m_vFocus = Vector3(0.0f, 0.0f, 0.0f);
    return;
  }
  if (host->FollowedSlotHasCreature()) return;
  UpdateSpectator(h, o);
}

void GameCameraNode::UpdateSpectator(float* h, float* o) {
  IGameCameraHost* host = GetGameCameraHost();
  const std::vector<WatchedPlayer> players = host->GetWatchablePlayers();
  if (players.empty()) return;
  if (IKeyStateSource* input = FindKeyStateSource())
    if (const uint8_t* keys = input->GetKeyStates())
      if (keys[VK_SPACE] & KEY_PRESSED) ++m_uSpectatorIndex;
  GamePadState pad;
  if (IGamePadSource* pads = GetGamePadSource())
    if (pads->GetGamePadState(0, &pad)) {
      // A larger mask than last time counts as a new press: 0 to 4 moves on, while holding 4 or
      // letting go does not.
      if (pad.uButtons > m_uLastPadButtons) ++m_uSpectatorIndex;
      m_uLastPadButtons = pad.uButtons;
    }
  // Wrapped on each call, since the list may have shrunk as well as the index grown. The list is
  // not empty here, so the modulo is defined.
  m_uSpectatorIndex %= static_cast<uint32_t>(players.size());
  const WatchedPlayer& watched = players[m_uSpectatorIndex];
  if (!watched.pCharacter || watched.pCharacter->IsDeleted()) return;
  m_vFocus = watched.pCharacter->GetPos();
  *h = SPECTATOR_HEIGHT;
  *o = SPECTATOR_OFFSET;
  std::string text;
  // Without a script host the text stays empty, and the notice is still sent.
  if (IScriptHost* scripts = GetScriptHost()) {
    Variant watching, press;
    scripts->Evaluate(watching, "SpectatorCamera['watching']", nullptr);
    scripts->Evaluate(press, "SpectatorCamera['pressToSelect']", nullptr);
    text = watching.ToString().ToStdString() + " " + (watched.sName.empty() ? std::string("Player") : watched.sName) + " - " +
           press.ToString().ToStdString();
  }
  host->ShowNotice(text, 1.0f);
}

// ================================================================ UltraCameraNode

void UltraCameraNode::SetPath(CameraPathInstance* instance, Entity* target) {
  // The path is a bare pointer that Update checks against CameraPath's list before using it; the
  // target is read through its handle each time.
  m_pPath = instance;
  m_Target.Set(target);
}

void UltraCameraNode::Update() {
  // An instance deleted behind the node's back (every instance goes on entering play) is let go.
  if (m_pPath && !CameraPath::IsListed(m_pPath)) SetPath(nullptr, nullptr);
  if (m_pPath) {
    // The path advances even when the target is gone; the node then keeps its last pose.
    const CameraPathFrame key = CameraPath::UpdateCameraPathInstance(m_pPath);
    if (Entity* target = m_Target.Get()) {
      const Matrix rotation = QuaternionToMatrix(target->GetRot());
      // Key positions are in the target's own frame at a hundredth of the scale: a key at (0, 200,
      // 0) lies 2 units along y from an unrotated target.
      m_vPos = target->GetPos() + Vector3TransformCoord(key.vPosition * 0.01f, rotation);
      if (GameActor* actor = ptr_cast<GameActor>(target))
        if (IMapCharacter* character = actor->AsMapCharacter()) m_vPos.y -= character->GetOffset().y;
      // The key's rotation goes first and the target's last, so the view turns with the target
      // just as the position does.
      m_qRot = NormalizedOrSame(Hamilton(target->GetRot(), key.qRotation));
      SetFov(key.fFov);
    }
  }
  CameraNode::Update();
}

}  // namespace Corvane
