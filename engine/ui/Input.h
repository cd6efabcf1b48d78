// The input plug-in: keyboard and mouse messages from the window and the
// state of four game pads turned into per-frame state that game code polls,
// key and mouse-button script bindings, and the prioritised input handlers
// that see every event first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/InputSources.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "platform/input/GamePads.h"
#include "platform/window/Window.h"

namespace Corvane {

class Input : public PluginNode, public IKeyStateSource {
  CV_CLASS(Input, PluginNode)
  CV_TYPE_NAME("Input")
  CV_SINGLETON()

 public:
  // A listener offered every event before the state changes; true consumes it.
  class IInputHandler {
   public:
    virtual ~IInputHandler() = default;
    // dx, dy, x, y: unsigned 16-bit values (a negative move arrives as 65536 - size).
    virtual bool OnMouseMove(uint32_t dx, uint32_t dy, uint32_t x, uint32_t y) { return false; }
    virtual bool OnMouseWheel(float steps, int32_t x, int32_t y) { return false; }
    // button 0 left, 1 middle, 2 right; position x | y << 16.
    virtual bool OnMouseDown(uint32_t button, uint32_t position, uint32_t y) { return false; }
    virtual bool OnMouseUp(uint32_t button, uint32_t position, uint32_t y) { return false; }
    virtual bool OnMouseDoubleClick(uint32_t button, uint32_t position, uint32_t y) { return false; }
    virtual bool OnKeyDown(uint32_t key) { return false; }
    virtual bool OnKeyUp(uint32_t key) { return false; }
    virtual bool OnPadButtonDown(uint32_t pad, uint32_t mask) { return false; }
    virtual bool OnPadButtonUp(uint32_t pad, uint32_t mask) { return false; }
    // kind 2 a trigger (0..255), 0 a stick (x | y << 16).
    virtual bool OnPadAxis(uint32_t pad, uint32_t kind, uint32_t value) { return false; }
    virtual bool OnChar(uint32_t code) { return false; }

    int32_t GetPriority() const { return m_iPriority; }

   private:
    friend class Input;
    int32_t m_iPriority = 0;
  };

  // State byte of a key or mouse button: bits 0-3 what the last update saw,
  // bits 4-7 what arrived since (bit 6 is the live state and is kept).
  enum StateBits : uint8_t {
    STATE_PRESSED = 0x01,
    STATE_RELEASED = 0x02,
    STATE_DOWN = 0x04,
    STATE_DOUBLE_CLICK = 0x08,
    STATE_NEW_DOWN = 0x10,
    STATE_NEW_UP = 0x20,
    STATE_LIVE = 0x40,
    STATE_NEW_DOUBLE_CLICK = 0x80,
  };

  struct MouseState {
    float fX = 0.0f, fY = 0.0f;
    float fWheel = 0.0f;
    float fPendingX = 0.0f, fPendingY = 0.0f;
    float fPendingWheel = 0.0f;
    float fDX = 0.0f, fDY = 0.0f, fDZ = 0.0f;
    uint8_t aButtons[3] = {};  // left, middle, right
  };

  struct PadRecord {
    uint32_t uPacket = 0;
    Platform::PadData current;   // as accepted by the handlers
    Platform::PadData previous;  // current at the start of the last poll
  };

  static constexpr float PAD_PROBE_INTERVAL = 1.0f;
  static constexpr float WHEEL_STEP = 0.008333334f;

  Input();
  ~Input() override;

  // The process-wide input, or null.
  static Input* Get();

  const char* GetClassName() const override { return "InputBase"; }
  void RegisterProperties(const char* typeName) override;
  bool HasDynamicProperties() const override { return true; }
  PropertyInfo GetDynamicProperty(uint32_t id) override;
  PropertyInfo FindDynamicProperty(const char* name) override;
  Variant GetDynamicValue(uint32_t id, uint32_t element) override;
  void onAllPluginsInit() override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  // IKeyStateSource
  const uint8_t* GetKeyStates() const override { return m_aKeys; }
  bool GetMousePosition(float* x, float* y) const override;
  const uint8_t* GetMouseButtonStates() const override { return m_Mouse.aButtons; }

  MouseState* GetState() { return &m_Mouse; }
  uint8_t* GetMouseButtonState(uint32_t button) { return &m_Mouse.aButtons[button > 2 ? 2 : button]; }
  static bool IsDown(uint8_t state) { return (state & STATE_PRESSED) != 0; }
  static bool IsKeyDown(uint8_t state) { return (state & STATE_PRESSED) != 0; }
  static bool IsHeld(uint8_t state) { return (state & STATE_DOWN) != 0; }

  // The binding text of a key (letters folded to upper case) or mouse button.
  // False, with a logged error, for a code no key of the keyboard table has.
  bool BindKey(int32_t key, const char* text);
  bool BindMouseButton(int32_t button, const char* text);
  const std::string& GetKeyBinding(uint32_t key) const { return m_asKeyBindings[key & 255]; }
  void RunKeyBinding(uint32_t key);
  void RunMouseBinding(uint32_t button);

  virtual void AddHandler(IInputHandler* handler, int32_t priority);
  virtual void RemoveHandler(IInputHandler* handler);

  // The window procedure's work: true when the message is one of the input's.
  // Without a window the right and bottom edges are not tested.
  bool OnWindowMessage(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Client pixels to the renderer's back-buffer pixels; unchanged while a size is unknown.
  static void ToRendererPixels(int32_t& x, int32_t& y, int32_t clientWidth, int32_t clientHeight,
                               int32_t rendererWidth, int32_t rendererHeight);

  // The pad back end (null: SDL's game controllers).
  void SetPadBackend(Platform::IGamePadBackend* backend) { m_pPadBackend = backend; }
  // One pad poll after elapsed seconds (Update runs it with the frame time).
  void UpdatePads(float elapsed);
  bool IsPadConnected(uint32_t pad) const { return pad < Platform::MAX_GAME_PADS && m_abPadConnected[pad]; }
  const PadRecord& GetPadRecord(uint32_t pad) const { return m_aPads[pad % Platform::MAX_GAME_PADS]; }

  float GetMouseX() const { return m_fMouseX; }
  float GetMouseY() const { return m_fMouseY; }
  float GetMouseDX() const { return m_fMouseDX; }
  float GetMouseDY() const { return m_fMouseDY; }
  float GetMouseDZ() const { return m_fMouseDZ; }

 private:
  static bool WindowHook(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                         void* user);
  Variant* KeyDownFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* KeyPressFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* KeyReleasedFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* BindKeyFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* BindMouseButtonFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* TestKey(Variant* result, uint32_t argc, Variant* argv, uint8_t bit);

  // Walks the handlers by ascending priority until one consumes the event.
  template <class Call>
  bool Offer(Call call);
  void OnMouseButton(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
  // Takes where the pointer is from the window (once it is open).
  void ReadPointer();
  void ComparePad(uint32_t pad, const Platform::PadData& data);
  void RunBinding(const std::string& text);

  MouseState m_Mouse;
  uint8_t m_aKeys[256] = {};
  std::string m_asMouseBindings[3];
  std::string m_asKeyBindings[256];
  bool m_abPadConnected[Platform::MAX_GAME_PADS] = {};
  float m_fPadProbeTimer = PAD_PROBE_INTERVAL;
  PadRecord m_aPads[Platform::MAX_GAME_PADS];
  ICriticalSection m_HandlerLock;
  std::vector<IInputHandler*> m_aHandlers;
  float m_fMouseX = 0.0f, m_fMouseY = 0.0f;
  float m_fMouseDX = 0.0f, m_fMouseDY = 0.0f, m_fMouseDZ = 0.0f;

  Platform::IGamePadBackend* m_pPadBackend = nullptr;
  bool m_bMouseMoved = false;  // a move has been accepted
  bool m_bMouseSeen = false;   // and taken by an update
  bool m_bHooked = false;
  // The pointer's place asked of the window: when it opens, and again when its
  // size, its place or the back buffer's size changed, until a move is newer.
  bool m_bPointerRead = false;
  bool m_bMovedSinceRead = false;
  int32_t m_iReadWidth = 0, m_iReadHeight = 0;  // the back buffer at the last read
};

}  // namespace Corvane
