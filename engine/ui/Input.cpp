/*
 * Turns window messages and game pad polls into the key, mouse and pad state that scripts,
 * bindings and the GUI see frame by frame. The window hook brings messages to OnWindowMessage,
 * which offers input to the handlers in priority order; a press one of them consumes reaches
 * neither the bindings nor the stored state. What remains is collected as new bits and pending
 * positions, and Update turns these into the frame's state, then polls the pads. Handlers are
 * called under the handler lock, pad events included.
 */
#include "engine/ui/Input.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/Renderer.h"
#include "engine/resources/EditorCamera.h"
#include "engine/ui/GUI.h"

namespace Corvane {

namespace {

// Shift, Control and Alt, first the codes that do not tell the sides apart, then the left and
// right keys. WM_SETFOCUS clears the live bit of each.
constexpr uint8_t MODIFIER_KEYS[] = {16, 17, 18, 160, 161, 162, 163, 164, 165};

// Keeps the low 16 bits without sign extension: -1 gives 0x0000FFFF. Packing relies on this, since
// a plain conversion of a negative x would fill the half that belongs to y.
uint32_t Word(int32_t value) { return static_cast<uint32_t>(static_cast<uint16_t>(value)); }

// Maps a to z onto A to Z and leaves other codes alone: 97 becomes 65, 48 stays 48. Binding a key
// and running its binding both fold, so they meet at the same table entry.
uint32_t FoldLetter(uint32_t key) { return key >= 97 && key <= 122 ? key - 32 : key; }

// x goes into the low half and y into the high half: x = -1, y = 2 gives 0x0002FFFF. Comparing two
// packed values compares both axes at once.
uint32_t PackStick(int16_t x, int16_t y) { return Word(x) | (Word(y) << 16); }

// The input's pads as the editor camera reads them.
class PadSource : public IGamePadSource {
 public:
  // An absent pad still gives true, with bConnected false and the last recorded values; false
  // means that there is no Input, no such index or no place for the answer. The values are those
  // ComparePad let through, so the camera does not see changes that a handler consumed.
  bool GetGamePadState(uint32_t index, GamePadState* out) override {
    Input* input = Input::Get();
    if (!input || index >= Platform::MAX_GAME_PADS || !out) return false;
    const Platform::PadData& d = input->GetPadRecord(index).current;
    out->bConnected = input->IsPadConnected(index);
    out->uButtons = d.uButtons;
    out->uLeftTrigger = d.uLeftTrigger;
    out->uRightTrigger = d.uRightTrigger;
    out->iThumbLX = d.iThumbLX;
    out->iThumbLY = d.iThumbLY;
    out->iThumbRX = d.iThumbRX;
    out->iThumbRY = d.iThumbRY;
    return true;
  }
};

PadSource s_PadSource;

}  // namespace

Input::Input() {
  ServiceSlot<Input>::Set(this);
  SetGamePadSource(&s_PadSource);
}

Input::~Input() {
  // An object for which Clear gives false leaves the shared pad source and the pad back end as
  // they are.
  if (!ServiceSlot<Input>::Clear(this)) return;
  // A source that someone else installed in the meantime stays in place.
  if (GetGamePadSource() == &s_PadSource) SetGamePadSource(nullptr);
  Platform::ShutdownGamePads();
}

Input* Input::Get() { return ServiceSlot<Input>::Get(); }

void Input::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(INT)", "KeyDown", "BOOL", 1, MakeHandler(&Input::KeyDownFN)));
  RegisterFunction(typeName, FunctionInfo("(INT)", "KeyPress", "BOOL", 1, MakeHandler(&Input::KeyPressFN)));
  RegisterFunction(typeName, FunctionInfo("(INT)", "KeyReleased", "BOOL", 1, MakeHandler(&Input::KeyReleasedFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, STRING)", "BindKey", "VOID", 2, MakeHandler(&Input::BindKeyFN)));
  RegisterFunction(typeName, FunctionInfo("(INT, STRING)", "BindMouseButton", "VOID", 2,
                                          MakeHandler(&Input::BindMouseButtonFN)));
  // The mouse properties are bound by offset to plain copies, not to m_Mouse. Update fills the
  // copies after clamping, so scripts read one settled position for the frame.
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseX", CV_OFFSET(m_fMouseX), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseY", CV_OFFSET(m_fMouseY), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseDX", CV_OFFSET(m_fMouseDX), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseDY", CV_OFFSET(m_fMouseDY), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseDZ", CV_OFFSET(m_fMouseDZ), 1));
  m_fMouseX = m_fMouseY = m_fMouseDX = m_fMouseDY = m_fMouseDZ = 0.0f;
}

// ---------------------------------------------------------------- script side

Variant* Input::TestKey(Variant* result, uint32_t argc, Variant* argv, uint8_t bit) {
  bool value = false;
  if (argc > 0) {
    const int32_t key = argv[0].ToInt();
    // The unsigned comparison also turns away negative codes: -1 becomes 4294967295, which is
    // above 255. A bad code or a missing argument answers false. The code is not folded here;
    // GetDynamicValue already hands scripts folded letters.
    if (static_cast<uint32_t>(key) <= 255) value = (m_aKeys[key & 255] & bit) != 0;
  }
  *result = Variant(value);
  return result;
}

Variant* Input::KeyDownFN(Variant* result, uint32_t argc, Variant* argv) {
  return TestKey(result, argc, argv, STATE_DOWN);
}
Variant* Input::KeyPressFN(Variant* result, uint32_t argc, Variant* argv) {
  return TestKey(result, argc, argv, STATE_PRESSED);
}
Variant* Input::KeyReleasedFN(Variant* result, uint32_t argc, Variant* argv) {
  return TestKey(result, argc, argv, STATE_RELEASED);
}

Variant* Input::BindKeyFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 2) BindKey(argv[0].ToInt(), argv[1].ToStdString().c_str());
  *result = Variant();
  return result;
}

Variant* Input::BindMouseButtonFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 2) BindMouseButton(argv[0].ToInt(), argv[1].ToStdString().c_str());
  *result = Variant();
  return result;
}

bool Input::BindKey(int32_t key, const char* text) {
  if (key < 0 || key > 255) {
    CV_LOG(LOG_ERROR, "Corvane::Input::BindKey->ERROR: %s", "key code %i is outside 0 to 255", key);
    return false;
  }
  // Folded before the check and the store, so binding 97 and binding 65 fill the same entry, the
  // later one winning.
  const uint32_t code = FoldLetter(static_cast<uint32_t>(key));
  if (!Platform::IsTableVirtualKey(static_cast<uint8_t>(code))) {
    CV_LOG(LOG_ERROR, "Corvane::Input::BindKey->ERROR: %s", "no key has the code %i", key);
    return false;
  }
  // A null text is stored as an empty one, and RunBinding skips empty texts, so either of them
  // removes the binding.
  m_asKeyBindings[code] = text ? text : "";
  return true;
}

bool Input::BindMouseButton(int32_t button, const char* text) {
  if (button < 0 || button > 2) {
    CV_LOG(LOG_ERROR, "Corvane::Input::BindMouseButton->ERROR: %s", "mouse button %i is not 0, 1 or 2", button);
    return false;
  }
  m_asMouseBindings[button] = text ? text : "";
  return true;
}

void Input::RunBinding(const std::string& text) {
  if (text.empty()) return;
  if (IScriptHost* scripts = GetScriptHost()) scripts->RunString(text.c_str(), nullptr, 0, 0.0f);
}

void Input::RunKeyBinding(uint32_t key) {
  key = FoldLetter(key);
  if (key <= 255) RunBinding(m_asKeyBindings[key]);
}

void Input::RunMouseBinding(uint32_t button) {
  if (button <= 2) RunBinding(m_asMouseBindings[button]);
}

PropertyInfo Input::FindDynamicProperty(const char* name) {
  if (!name) return PropertyInfo();
  const std::string s = name;
  uint32_t code = 0;
  // A name of one character stands for that character's code, taken as unsigned so that codes
  // above 127 do not turn negative. The longer names known are SHIFT, CONTROL and ALT; an empty
  // name matches nothing and gives an empty PropertyInfo.
  if (s.size() == 1)
    code = static_cast<unsigned char>(s[0]);
  else if (s == "SHIFT")
    code = 16;
  else if (s == "CONTROL")
    code = 17;
  else if (s == "ALT")
    code = 18;
  else
    return PropertyInfo();  // no key of that name
  PropertyInfo info;
  info.uid = code;
  info.name = s;
  info.size = 1;
  info.count = 1;
  info.type = PT_INT;
  return info;
}

// Builds the description from the id alone, without checking that such a key exists: 16 gives the
// name SHIFT, 65 gives the name 65.
PropertyInfo Input::GetDynamicProperty(uint32_t id) {
  PropertyInfo info;
  info.uid = id;
  switch (id) {
    case 16:
      info.name = "SHIFT";
      break;
    case 17:
      info.name = "CONTROL";
      break;
    case 18:
      info.name = "ALT";
      break;
    default:
      info.name = std::to_string(static_cast<int32_t>(id));
      break;
  }
  info.size = 1;
  info.count = 1;
  info.type = PT_INT;
  return info;
}

// The value of a key property is its key code, not whether the key is held. The id 97, found under
// the name a, gives 65, ready to be passed to KeyDown or BindKey.
Variant Input::GetDynamicValue(uint32_t id, uint32_t element) {
  return Variant::Enum(static_cast<int32_t>(FoldLetter(id)));
}

// ---------------------------------------------------------------- life cycle

void Input::onAllPluginsInit() {
  if (Application* app = Application::Get()) {
    // The hook carries this object's bare pointer, so it must be removed before the object goes.
    // m_bHooked remembers that there is a hook for Uninit to remove.
    app->AddWindowHook(0, &Input::WindowHook, this);
    m_bHooked = true;
  }
}

void Input::Init() {
  // A repeated call must not wipe the pad records or restart the probe timer of a running input.
  if (m_bInitialised) return;
  std::fill(std::begin(m_abPadConnected), std::end(m_abPadConnected), false);
  // The first probe (the pad back end's start, several ms) in the first frame.
  m_fPadProbeTimer = 0.0f;
  for (PadRecord& pad : m_aPads) pad = PadRecord();
  PluginNode::Init();
}

void Input::Uninit() {
  if (m_bHooked)
    if (Application* app = Application::Get()) app->RemoveWindowHook(&Input::WindowHook, this);
  m_bHooked = false;
  PluginNode::Uninit();
}

bool Input::GetMousePosition(float* x, float* y) const {
  // Until a position is known the outputs stay untouched. Either pointer may be null when the
  // caller wants only one coordinate.
  if (!m_bMouseSeen) return false;
  if (x) *x = m_Mouse.fX;
  if (y) *y = m_Mouse.fY;
  return true;
}

void Input::Update() {
  // The pointer's real place once the window is open, before it first moves,
  // and again once the window or the back buffer took another size or place:
  // a pointer at rest stands elsewhere in the back buffer's pixels then.
  Renderer* backBuffer = Renderer::Get();
  if (!m_bPointerRead ||
      (backBuffer && (backBuffer->GetBackBufferWidth() != m_iReadWidth ||
                      backBuffer->GetBackBufferHeight() != m_iReadHeight)))
    ReadPointer();
  MouseState& m = m_Mouse;
  // The differences are taken before the old position is overwritten: a position of 100 with 130
  // pending gives a movement of 30. Several moves within one frame add up to a single difference,
  // since only the last pending position counts.
  m.fDX = m.fPendingX - m.fX;
  m.fDY = m.fPendingY - m.fY;
  m.fDZ = m.fPendingWheel - m.fWheel;
  m.fX = m.fPendingX;
  m.fY = m.fPendingY;
  m.fWheel = m.fPendingWheel;
  // Raised only here, after a position has been copied into the frame's state, so GetMousePosition
  // never reports a move that Update has not yet taken in.
  m_bMouseSeen = m_bMouseMoved;
  if (m.fX < 0.0f) m.fX = 0.0f;
  if (m.fY < 0.0f) m.fY = 0.0f;
  if (Renderer* renderer = Renderer::Get()) {
    const float width = renderer->GetBackBufferWidth();
    const float height = renderer->GetBackBufferHeight();
    // A width or height of zero means that there is no usable back buffer size, and clamping to it
    // would pin the pointer to the edge.
    if (width > 0.0f && m.fX > width) m.fX = width;
    if (height > 0.0f && m.fY > height) m.fY = height;
  }
  // Bit 6 stays; what arrived since the last update becomes what this frame saw.
  auto age = [](uint8_t& b) { b = static_cast<uint8_t>((b & STATE_LIVE) | (b >> 4)); };
  // The shift by four brings bits 4 to 7 down to bits 0 to 3, so a new event shows for one frame
  // and is gone at the next update. Bit 6 is kept as well as shifted: a held key goes from 0x40 to
  // 0x44 and stays there until its release clears bit 6.
  for (uint8_t& b : m.aButtons) age(b);
  for (uint8_t& b : m_aKeys) age(b);
  // The GUI's root screen hears of the frame's mouse movement; its answer is not used.
  if (GUI* gui = GUI::Get())
    if (GUIBase* root = gui->GetRootScreen())
      root->OnInput(GUIBase::EVENT_MOUSE_MOVE, GUIBase::PackPosition(int32_t(m.fDX), int32_t(m.fDY)),
                    GUIBase::PackPosition(int32_t(m.fX), int32_t(m.fY)));
  m_fMouseX = m.fX;
  m_fMouseY = m.fY;
  m_fMouseDX = m.fDX;
  m_fMouseDY = m.fDY;
  m_fMouseDZ = m.fDZ;

  // The timer's delta is scaled by a millionth, so 16000 becomes 0.016. Without an application or
  // a timer the elapsed time is zero.
  float elapsed = 0.0f;
  if (Application* app = Application::Get())
    if (Timer* timer = app->GetTimer()) elapsed = static_cast<float>(timer->GetDelta()) * 1e-6f;
  UpdatePads(elapsed);
}

// ---------------------------------------------------------------- pads

void Input::UpdatePads(float elapsed) {
  // A back end set on this object takes the place of the SDL one.
  Platform::IGamePadBackend* backend = m_pPadBackend ? m_pPadBackend : Platform::GetSdlGamePads();
  // Connected pads are read every frame, absent ones only when this timer has run out, because
  // looking for them can be slow. After Init the timer is 0, so the first call probes.
  m_fPadProbeTimer -= elapsed;
  const bool probe = m_fPadProbeTimer <= 0.0f;
  if (probe || std::any_of(std::begin(m_abPadConnected), std::end(m_abPadConnected), [](bool c) { return c; }))
    backend->Refresh();
  // Every pad is polled: an absent pad does not end the poll of the others.
  for (uint32_t i = 0; i < Platform::MAX_GAME_PADS; ++i) {
    if (!m_abPadConnected[i] && !probe) continue;
    uint32_t packet = 0;
    Platform::PadData data;
    if (!backend->GetState(i, &packet, &data)) {
      // From now on the pad is asked for again only at a probe.
      m_abPadConnected[i] = false;
      continue;
    }
    m_abPadConnected[i] = true;
    PadRecord& pad = m_aPads[i];
    // Copied even when the packet is unchanged; otherwise a button pressed some frames ago would
    // go on looking like a fresh change between previous and current.
    pad.previous = pad.current;
    // An unchanged packet number means that the pad has nothing new, so the comparison and the
    // handler calls are skipped.
    if (packet != pad.uPacket) {
      pad.uPacket = packet;
      ComparePad(i, data);
    }
  }
  // Restarted only after all pads were visited, so one probe covers every index.
  if (m_fPadProbeTimer < 0.0f) m_fPadProbeTimer = PAD_PROBE_INTERVAL;
}

// Offers each difference between the stored and the new data to the handlers and stores only what
// none of them consumed. A consumed change therefore still differs, and is offered again when a
// later packet arrives with the same value.
void Input::ComparePad(uint32_t pad, const Platform::PadData& data) {
  Platform::PadData& current = m_aPads[pad].current;
  for (uint32_t bit = 0; bit < 16; ++bit) {
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    if ((current.uButtons ^ data.uButtons) & mask) {
      const bool press = (data.uButtons & mask) != 0;
      const bool consumed = press ? Offer([&](IInputHandler* h) { return h->OnPadButtonDown(pad, mask); })
                                  : Offer([&](IInputHandler* h) { return h->OnPadButtonUp(pad, mask); });
      // Takes over this one bit and keeps the others: with 0x0001 stored and 0x0003 arriving, bit
      // 1 is a press and the stored value becomes 0x0003.
      if (!consumed) current.uButtons = static_cast<uint16_t>((current.uButtons & ~mask) | (data.uButtons & mask));
    }
  }
  auto trigger = [&](uint8_t& held, uint8_t value) {
    if (held != value && !Offer([&](IInputHandler* h) { return h->OnPadAxis(pad, 2, value); })) held = value;
  };
  trigger(current.uLeftTrigger, data.uLeftTrigger);
  trigger(current.uRightTrigger, data.uRightTrigger);
  auto stick = [&](int16_t& x, int16_t& y, int16_t nx, int16_t ny) {
    const uint32_t value = PackStick(nx, ny);
    // Both axes travel as one value, so a stick gives at most one event per packet and x and y are
    // consumed or stored together.
    if (PackStick(x, y) == value) return;
    if (Offer([&](IInputHandler* h) { return h->OnPadAxis(pad, 0, value); })) return;
    x = nx;
    y = ny;
  };
  stick(current.iThumbLX, current.iThumbLY, data.iThumbLX, data.iThumbLY);
  stick(current.iThumbRX, current.iThumbRY, data.iThumbRX, data.iThumbRY);
}

// ---------------------------------------------------------------- handlers

void Input::AddHandler(IInputHandler* handler, int32_t priority) {
  if (!handler) return;
  // The same lock is held while Offer calls the handlers, so a handler that adds or removes one
  // from inside its call takes it again on the same thread.
  ScopedLock handlerHold(m_HandlerLock);
  // Adding a handler a second time changes nothing; it keeps its first priority.
  if (std::find(m_aHandlers.begin(), m_aHandlers.end(), handler) == m_aHandlers.end()) {
    handler->m_iPriority = priority;
    m_aHandlers.push_back(handler);
    // Lower priorities are asked first. The stable sort leaves handlers of equal priority in the
    // order they were added.
    std::stable_sort(m_aHandlers.begin(), m_aHandlers.end(),
                     [](const IInputHandler* a, const IInputHandler* b) { return a->m_iPriority < b->m_iPriority; });
  }
}

// The list holds bare pointers, so a handler has to be removed before it is destroyed. Removing
// one that is not in the list does nothing.
void Input::RemoveHandler(IInputHandler* handler) {
  ScopedLock handlerHold(m_HandlerLock);
  m_aHandlers.erase(std::remove(m_aHandlers.begin(), m_aHandlers.end(), handler), m_aHandlers.end());
}

template <class Call>
bool Input::Offer(Call call) {
  // By position, re-reading the length: a handler may add or remove handlers.
  ScopedLock handlerHold(m_HandlerLock);
  bool consumed = false;
  // The first handler to answer true ends the round, and those behind it do not hear of the event.
  for (size_t i = 0; i < m_aHandlers.size() && !consumed; ++i) consumed = call(m_aHandlers[i]);
  return consumed;
}

// ---------------------------------------------------------------- window messages

bool Input::WindowHook(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       void* user) {
  return static_cast<Input*>(user)->OnWindowMessage(window, message, wparam, lparam);
}

namespace {

// 0 < x < width and 0 < y < height of the client area.
bool Inside(Platform::WindowHandle window, intptr_t lparam) {
  // The halves are read as unsigned, so a negative coordinate fails the upper bound: -5 becomes
  // 65531. When the client size cannot be had, only the test against zero applies.
  const uint32_t point = static_cast<uint32_t>(lparam);
  const int32_t x = static_cast<int32_t>(point & 0xFFFF);
  const int32_t y = static_cast<int32_t>(point >> 16);
  if (x <= 0 || y <= 0) return false;
  int32_t width = 0, height = 0;
  if (!window || !Platform::GetClientSize(window, width, height)) return true;
  return x < width && y < height;
}

// The renderer's back buffer may differ from the client area (full screen on
// the desktop's mode); positions go over in the back buffer's pixels.
intptr_t RendererPoint(Platform::WindowHandle window, intptr_t lparam) {
  Renderer* renderer = Renderer::Get();
  int32_t width = 0, height = 0;
  if (!renderer || !window || !Platform::GetClientSize(window, width, height)) return lparam;
  const uint32_t point = static_cast<uint32_t>(lparam);
  // Read as signed here, because a release during mouse capture may lie left of or above the
  // client area. Word packs the scaled result back into 16 bits.
  int32_t x = static_cast<int16_t>(point & 0xFFFF), y = static_cast<int16_t>(point >> 16);
  Input::ToRendererPixels(x, y, width, height, renderer->GetBackBufferWidth(), renderer->GetBackBufferHeight());
  return static_cast<intptr_t>(Word(x) | (Word(y) << 16));
}

}  // namespace

void Input::ReadPointer() {
  Application* app = Application::Get();
  Platform::WindowHandle window = app ? app->GetWindow() : nullptr;
  if (!window) return;
  // Set only once there is a window; until then every Update tries again. The back buffer size
  // stored below lets Update notice a later change of size.
  m_bPointerRead = true;
  Renderer* renderer = Renderer::Get();
  m_iReadWidth = renderer ? renderer->GetBackBufferWidth() : 0;
  m_iReadHeight = renderer ? renderer->GetBackBufferHeight() : 0;
  // A move that came in first is newer than this.
  int32_t x = 0, y = 0;
  if (m_bMovedSinceRead || !Platform::GetPointerInClient(window, x, y)) return;
  const uint32_t point = static_cast<uint32_t>(RendererPoint(window, static_cast<intptr_t>(Word(x) | (Word(y) << 16))));
  // Where it is, not a move: nothing under it takes the focus for this.
  m_Mouse.fX = m_Mouse.fPendingX = static_cast<float>(point & 0xFFFF);
  m_Mouse.fY = m_Mouse.fPendingY = static_cast<float>(point >> 16);
  m_bMouseMoved = true;
}

void Input::ToRendererPixels(int32_t& x, int32_t& y, int32_t clientWidth, int32_t clientHeight,
                             int32_t rendererWidth, int32_t rendererHeight) {
  // Without a usable size on either side the point stays as it is, which also keeps the divisions
  // below from dividing by zero.
  if (clientWidth <= 0 || clientHeight <= 0 || rendererWidth <= 0 || rendererHeight <= 0) return;
  // Multiplies in 64 bits before dividing, so that the product cannot overflow and little
  // precision is lost: x = 400 in a client 800 wide with a back buffer of 1600 gives 800.
  x = static_cast<int32_t>(static_cast<int64_t>(x) * rendererWidth / clientWidth);
  y = static_cast<int32_t>(static_cast<int64_t>(y) * rendererHeight / clientHeight);
}

bool Input::OnWindowMessage(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case Platform::WM_SIZE:
    case Platform::WM_MOVE:
      // Read again at the next update; others hear of it too.
      m_bPointerRead = false;
      m_bMovedSinceRead = false;
      return false;
    // Only the live bit goes, so no release is reported; the key stops counting as held when
    // Update next ages the bits.
    case Platform::WM_SETFOCUS:
      // A modifier released while another window had the focus must not stay down.
      for (uint8_t key : MODIFIER_KEYS) m_aKeys[key] &= static_cast<uint8_t>(~STATE_LIVE);
      return true;
    case Platform::WM_KEYDOWN:
    case Platform::WM_SYSKEYDOWN: {
      const uint32_t key = static_cast<uint32_t>(wparam);
      // m_aKeys and the bindings are indexed by this code, so anything outside 1 to 255 stops
      // here.
      if (key < 1 || key > 255) return true;
      if (Offer([&](IInputHandler* h) { return h->OnKeyDown(key); })) return true;
      // While a key is held the system keeps sending key-down messages. Handlers get each of them,
      // but with STATE_DOWN set the binding does not run again and no new press is recorded.
      if (!(m_aKeys[key] & STATE_DOWN)) {
        RunKeyBinding(key);
        m_aKeys[key] |= STATE_NEW_DOWN | STATE_LIVE;
      }
      return true;
    }
    case Platform::WM_KEYUP:
    case Platform::WM_SYSKEYUP: {
      const uint32_t key = static_cast<uint32_t>(wparam);
      if (key < 1 || key > 255) return true;
      // A key the game saw go down is released for it even when a handler
      // takes the release (a widget that came up under it), or it stays held.
      if (Offer([&](IInputHandler* h) { return h->OnKeyUp(key); }) && !(m_aKeys[key] & STATE_LIVE)) return true;
      // Clears the held bit and records the release for the next update. The frame's own bits
      // stay, so a key pressed and released between two updates still shows its press.
      m_aKeys[key] = static_cast<uint8_t>((m_aKeys[key] & ~STATE_LIVE) | STATE_NEW_UP);
      return true;
    }
    case Platform::WM_CHAR:
      Offer([&](IInputHandler* h) { return h->OnChar(static_cast<uint32_t>(wparam)); });
      return true;
    case Platform::WM_MOUSEMOVE: {
      // Tested on the client coordinates, before they are scaled to the back buffer.
      if (!Inside(window, lparam)) return true;
      lparam = RendererPoint(window, lparam);
      const uint32_t point = static_cast<uint32_t>(lparam);
      const int32_t x = static_cast<int32_t>(point & 0xFFFF);
      const int32_t y = static_cast<int32_t>(point >> 16);
      // Measured from the position of the last update, not from the previous message, so the
      // differences handlers get within one frame overlap and must not be added up.
      const uint32_t dx = Word(static_cast<int32_t>(x - m_Mouse.fX));
      const uint32_t dy = Word(static_cast<int32_t>(y - m_Mouse.fY));
      Offer([&](IInputHandler* h) { return h->OnMouseMove(dx, dy, Word(x), Word(y)); });
      // Stored whatever the handlers answered: consuming a move does not stop the pointer.
      m_Mouse.fPendingX = static_cast<float>(x);
      m_Mouse.fPendingY = static_cast<float>(y);
      m_bMouseMoved = true;
      m_bMovedSinceRead = true;
      return true;
    }
    case Platform::WM_LBUTTONDOWN:
    case Platform::WM_RBUTTONDOWN:
    case Platform::WM_MBUTTONDOWN:
    case Platform::WM_LBUTTONUP:
    case Platform::WM_RBUTTONUP:
    case Platform::WM_MBUTTONUP:
    case Platform::WM_LBUTTONDBLCLK:
    case Platform::WM_RBUTTONDBLCLK:
    case Platform::WM_MBUTTONDBLCLK:
      OnMouseButton(window, message, wparam, lparam);
      return true;
    case Platform::WM_MOUSEWHEEL: {
      // The high half of wparam is a signed distance, negative when the wheel turns the other way,
      // hence the cast through int16_t.
      const float steps = static_cast<int16_t>(static_cast<uint32_t>(wparam) >> 16) * WHEEL_STEP;
      const uint32_t point = static_cast<uint32_t>(lparam);
      int32_t x = static_cast<int16_t>(point & 0xFFFF);
      int32_t y = static_cast<int16_t>(point >> 16);
      if (window) {
        // Unlike the other mouse messages, the wheel message gives its position in screen
        // coordinates, so it goes to client coordinates first and then to back buffer pixels.
        Platform::ScreenToClient(window, x, y);
        const intptr_t client = RendererPoint(window, static_cast<intptr_t>(Word(x) | (Word(y) << 16)));
        x = static_cast<int16_t>(client & 0xFFFF);
        y = static_cast<int16_t>((static_cast<uint32_t>(client) >> 16) & 0xFFFF);
      }
      if (!Offer([&](IInputHandler* h) { return h->OnMouseWheel(steps, x, y); }))
        m_Mouse.fPendingWheel = m_Mouse.fWheel + steps;
      return true;
    }
    default:
      return false;
  }
}

void Input::OnMouseButton(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Messages come in threes from WM_LBUTTONDOWN: down, up, double click; left, right, middle.
  const uint32_t offset = message - Platform::WM_LBUTTONDOWN;
  // Buttons are numbered left 0, middle 1, right 2, while the messages come left, right, middle.
  // WM_RBUTTONUP has offset 4: group 1 gives button 2, and the remainder 1 means a release.
  static constexpr uint32_t BUTTON_OF_GROUP[] = {0, 2, 1};
  const uint32_t button = BUTTON_OF_GROUP[offset / 3];
  const uint32_t kind = offset % 3;
  // Presses and double clicks outside the client area are dropped. Releases pass, or a button let
  // go outside the window would stay held.
  if (kind != 1 && !Inside(window, lparam)) return;
  const uint32_t position = static_cast<uint32_t>(RendererPoint(window, lparam));
  const uint32_t y = position >> 16;
  uint8_t& state = m_Mouse.aButtons[button];
  if (kind == 0) {
    // Keeps the messages coming while the button is held outside the window.
    if (window) Platform::SetMouseCapture(window, true);
    if (Offer([&](IInputHandler* h) { return h->OnMouseDown(button, position, y); })) return;
    RunMouseBinding(button);
    state |= STATE_NEW_DOWN | STATE_LIVE;
  } else if (kind == 1) {
    // The low half of wparam tells what is still held, so letting go of one of two buttons keeps
    // the capture for the other.
    if (window && (wparam & 0xFFFF) == 0) Platform::SetMouseCapture(window, false);
    // As with keys: a button held for the game is released for it whoever takes the release.
    if (Offer([&](IInputHandler* h) { return h->OnMouseUp(button, position, y); }) && !(state & STATE_LIVE)) return;
    // The bound text runs on the release as well as on the press, unlike that of a key.
    RunMouseBinding(button);
    state = static_cast<uint8_t>((state & ~STATE_LIVE) | STATE_NEW_UP);
  } else {
    if (Offer([&](IInputHandler* h) { return h->OnMouseDoubleClick(button, position, y); })) return;
    // The second press of a double click arrives as this message instead of a button-down, so it
    // neither sets the live bit nor runs the binding.
    state |= STATE_NEW_DOUBLE_CLICK;
  }
}

}  // namespace Corvane
