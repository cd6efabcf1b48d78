/*
 * Flies a free camera from mouse drags, keys and the first gamepad. While the view is active,
 * Update runs the mouse step first, which adds to yaw and pitch and marks the rotation dirty. The
 * pad step then limits the pitch, rebuilds the quaternion and moves along the new axes, and the
 * base camera's update comes last, so it sees the finished transform. Keys are folded into a pad
 * state, so both kinds of input share the code in Fly.
 */
#include "engine/resources/EditorCamera.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "platform/window/Window.h"

namespace Corvane {

namespace {

constexpr int16_t STICK_FULL = 32767;
constexpr uint8_t TRIGGER_FULL = 255;

// The mask keeps the index within 0 to 255, and a null table reads as no key held.
bool Held(const uint8_t* keys, uint32_t key) { return keys && (keys[key & 255] & KEY_HELD); }

// -full, 0 or +full from a pair of keys.
int16_t KeyAxis(const uint8_t* keys, uint32_t negative, uint32_t positive) {
  const bool neg = Held(keys, negative);
  const bool pos = Held(keys, positive);
  // Opposite keys cancel to 0, which ReadPad takes as no input, so the real stick keeps its value
  // on that axis.
  if (neg == pos) return 0;
  return pos ? STICK_FULL : static_cast<int16_t>(-STICK_FULL);
}

}  // namespace

EditorCamera::EditorCamera() = default;

EditorCamera::~EditorCamera() = default;

void EditorCamera::RegisterProperties(const char* typeName) {
  Camera::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseSensibility", CV_OFFSET(m_fMouseSensibility), 1));
  m_fSpeed = 10.0f;
  m_fMouseSensibility = 45.0f;
}

void EditorCamera::Init() {
  Camera::Init();
  SetFov(45.0f);
  SetZFar(1000.0f);
  m_fYaw = 0.0f;
  m_fPitch = 0.0f;
}

void EditorCamera::Update() {
  if (!m_bActiveView) {
    m_bMouseLook = false;  // a later drag starts afresh
    return;
  }
  UpdateMouse(this);
  UpdateGamepad(this);
  SetAutomaticAspect();
  Camera::Update();
}

EditorCamera* EditorCamera::CreatePlugin(PluginNode* parent) { return RegisterPlugin<EditorCamera>(parent); }

GamePadState EditorCamera::ReadPad() {
  GamePadState pad;
  if (IGamePadSource* pads = GetGamePadSource())
    if (!pads->GetGamePadState(0, &pad)) pad = GamePadState();
  IKeyStateSource* input = FindKeyStateSource();
  const uint8_t* keys = input ? input->GetKeyStates() : nullptr;
  if (!keys) return pad;
  const int16_t moveX = KeyAxis(keys, 'A', 'D');
  const int16_t moveY = KeyAxis(keys, 'S', 'W');
  const int16_t lookX = KeyAxis(keys, Platform::VK_LEFT, Platform::VK_RIGHT);
  const int16_t lookY = KeyAxis(keys, Platform::VK_DOWN, Platform::VK_UP);
  const bool up = Held(keys, 'E');
  const bool down = Held(keys, 'Q');
  const bool faster = Held(keys, Platform::VK_PRIOR);
  const bool slower = Held(keys, Platform::VK_NEXT);
  if (!(moveX || moveY || lookX || lookY || up || down || faster || slower)) return pad;
  // Any flight key held makes the keyboard a connected pad.
  pad.bConnected = true;
  // A held key replaces the stick's value on its own axis only; the other axes keep what the pad
  // reported.
  if (moveX) pad.iThumbLX = moveX;
  if (moveY) pad.iThumbLY = moveY;
  if (lookX) pad.iThumbRX = lookX;
  if (lookY) pad.iThumbRY = lookY;
  if (up) pad.uButtons |= PAD_UP;
  if (down) pad.uButtons |= PAD_DOWN;
  if (faster) pad.uRightTrigger = TRIGGER_FULL;
  if (slower) pad.uLeftTrigger = TRIGGER_FULL;
  return pad;
}

void EditorCamera::UpdateMouse(EditorCamera* camera) {
  if (!camera) return;
  IKeyStateSource* input = FindKeyStateSource();
  float x = 0.0f, y = 0.0f;
  // Losing the button, the input source or the pointer position ends the drag.
  if (!input || !Held(input->GetMouseButtonStates(), MOUSE_LOOK_BUTTON) || !input->GetMousePosition(&x, &y)) {
    camera->m_bMouseLook = false;
    return;
  }
  // The first frame of a drag only stores the pointer position below; turning starts from the
  // second, so the view does not jump by the distance from an old position.
  if (camera->m_bMouseLook && (x != camera->m_fMouseX || y != camera->m_fMouseY)) {
    // Right turns right; down (y grows downwards) looks down, as the pad's pitch.
    camera->m_fYaw += (x - camera->m_fMouseX) * MOUSE_DEGREES_PER_PIXEL;
    camera->m_fPitch += (y - camera->m_fMouseY) * MOUSE_DEGREES_PER_PIXEL;
    camera->m_uTransformBits |= TRANSFORM_ROT;
    camera->m_bRotationDirty = true;
  }
  camera->m_bMouseLook = true;
  camera->m_fMouseX = x;
  camera->m_fMouseY = y;
}

void EditorCamera::UpdateGamepad(EditorCamera* camera) {
  if (!camera) return;
  float step = 0.0f;
  if (Application* app = Application::Get())
    if (Timer* timer = app->GetTimer()) step = static_cast<float>(timer->GetDelta()) / 1000000.0f;
  // The cap keeps one long frame from throwing the camera far away. A delta of 16000 gives a step
  // of 0.016.
  camera->Fly(ReadPad(), std::min(step, MAX_STEP));
}

void EditorCamera::Fly(const GamePadState& pad, float step) {
  auto beyond = [](int16_t value) { return value > STICK_DEAD_ZONE || value < -STICK_DEAD_ZONE; };
  if (pad.bConnected) {
    // A full stick turns by 32767 * 0.0025, about 82 degrees, for a step total of 1.
    if (beyond(pad.iThumbRX)) m_fYaw += pad.iThumbRX * step * 0.0025f;
    if (beyond(pad.iThumbRY)) m_fPitch -= pad.iThumbRY * step * 0.0025f;
    m_uTransformBits |= TRANSFORM_ROT;
    m_bRotationDirty = true;
  }
  if (m_bRotationDirty) {
    // Mouse and pad changes are both limited here, short of straight up or down: 84 plus 3 becomes
    // 85.
    m_fPitch = Clamp(m_fPitch, -85.0f, 85.0f);
    m_qRot = QuaternionFromEulerDegrees(m_fPitch, m_fYaw, 0.0f);
    m_bRotationDirty = false;
  }
  if (pad.bConnected) {
    // Taken from the quaternion just rebuilt, so movement follows this frame's turn.
    const Matrix3 r = QuaternionToMatrix3(m_qRot);
    const Vector3 right(r.m[0][0], r.m[0][1], r.m[0][2]);
    const Vector3 forward(r.m[2][0], r.m[2][1], r.m[2][2]);
    const Vector3 before = m_vPos;
    // At speed 10 a full stick covers about 32.8 units for a step total of 1, while the up and
    // down buttons cover 10.
    if (beyond(pad.iThumbLY)) m_vPos += forward * (pad.iThumbLY * m_fSpeed * step * 0.0001f);
    if (beyond(pad.iThumbLX)) m_vPos += right * (pad.iThumbLX * m_fSpeed * step * 0.0001f);
    if (pad.uButtons & (PAD_UP | PAD_RIGHT_SHOULDER)) m_vPos.y += m_fSpeed * step;
    if (pad.uButtons & (PAD_DOWN | PAD_LEFT_SHOULDER)) m_vPos.y -= m_fSpeed * step;
    if (m_vPos.x != before.x || m_vPos.y != before.y || m_vPos.z != before.z) m_uTransformBits |= TRANSFORM_POS;
    if (pad.uRightTrigger > 128) m_fSpeed += 1.0f;
    if (pad.uLeftTrigger > 128) m_fSpeed -= 1.0f;
  }
  // The lower limit keeps the speed positive, so the sticks never reverse: 1.0 less 1.0 gives 0,
  // which becomes 0.2.
  m_fSpeed = Clamp(m_fSpeed, 0.2f, 400.0f);
}

}  // namespace Corvane
