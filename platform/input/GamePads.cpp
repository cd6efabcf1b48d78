/*
 * Polls SDL game controllers into a fixed table of slots and hands out each pad's latest state by
 * slot index. Refresh starts SDL's controller subsystem on first use, drops detached pads, reads
 * the open ones and then opens new ones. GetState only copies what the last Refresh stored, so
 * input stays frozen until Refresh runs again. All of this works on one shared static object,
 * which takes no lock.
 */
#include "platform/input/GamePads.h"

#include <SDL2/SDL.h>

#include <array>
#include <cstdio>

#include "platform/os/Os.h"

namespace Platform {

bool operator==(const PadData& a, const PadData& b) {
  return a.uButtons == b.uButtons && a.uLeftTrigger == b.uLeftTrigger && a.uRightTrigger == b.uRightTrigger &&
         a.iThumbLX == b.iThumbLX && a.iThumbLY == b.iThumbLY && a.iThumbRX == b.iThumbRX && a.iThumbRY == b.iThumbRY;
}

// Scales 0..32767 to 0..255, rounding to nearest by adding half the divisor: 16384 gives 4194303 /
// 32767 = 128, 64 still gives 0 and 65 gives 1. The product needs 32 bits.
uint8_t TriggerToByte(int16_t value) {
  if (value <= 0) return 0;
  return static_cast<uint8_t>((static_cast<int32_t>(value) * 255 + 16383) / 32767);
}

// SDL's Y axis grows downwards, so the sign is flipped. Negating -32768 would give 32768, which
// does not fit in int16_t, so it is clamped to 32767.
int16_t StickYUp(int16_t value) { return value == -32768 ? int16_t(32767) : static_cast<int16_t>(-value); }

namespace {

struct ButtonBit {
  SDL_GameControllerButton eButton;
  uint16_t uBit;
};

constexpr ButtonBit BUTTONS[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, PAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, PAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, PAD_A},
    {SDL_CONTROLLER_BUTTON_B, PAD_B},
    {SDL_CONTROLLER_BUTTON_X, PAD_X},
    {SDL_CONTROLLER_BUTTON_Y, PAD_Y},
};

PadData ReadController(SDL_GameController* c) {
  PadData d;
  for (const ButtonBit& b : BUTTONS)
    if (SDL_GameControllerGetButton(c, b.eButton)) d.uButtons |= b.uBit;
  d.uLeftTrigger = TriggerToByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  d.uRightTrigger = TriggerToByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  d.iThumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  d.iThumbLY = StickYUp(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  d.iThumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  d.iThumbRY = StickYUp(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  return d;
}

class SdlGamePads : public IGamePadBackend {
 public:
  void Refresh() override {
    if (!Start()) return;
    SDL_GameControllerUpdate();
    for (Slot& s : m_aSlots) {
      // A slot emptied here can be taken by a new pad in the second loop of the same call.
      if (s.pController && !SDL_GameControllerGetAttached(s.pController)) Close(s);
      if (!s.pController) continue;
      const PadData d = ReadController(s.pController);
      if (d != s.data) {
        s.data = d;
        // Counts changes rather than polls, so an equal number tells a caller that the state is
        // the same.
        ++s.uPacket;
      }
    }
    // New pads take the first free index.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      // Device indices shift as pads come and go, so an open pad is recognised by its instance id,
      // not by i.
      if (!SDL_IsGameController(i) || IsOpen(SDL_JoystickGetDeviceInstanceID(i))) continue;
      Slot* free = nullptr;
      for (Slot& s : m_aSlots)
        if (!s.pController) {
          free = &s;
          break;
        }
      if (!free) break;
      SDL_GameController* c = SDL_GameControllerOpen(i);
      if (!c) {
        Report("Platform::GamePads->WARNING: a game controller could not be opened: %s\n", SDL_GetError());
        continue;
      }
      free->pController = c;
      free->iInstance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
      free->data = ReadController(c);
      // Counts on from the slot's previous pad, so a replacement is seen as a change even if its
      // state is identical.
      ++free->uPacket;
    }
  }

  bool GetState(uint32_t index, uint32_t* packet, PadData* out) override {
    // On false, neither output is written.
    if (index >= MAX_GAME_PADS || !m_aSlots[index].pController) return false;
    if (packet) *packet = m_aSlots[index].uPacket;
    if (out) *out = m_aSlots[index].data;
    return true;
  }

  void Shutdown() {
    for (Slot& s : m_aSlots)
      if (s.pController) Close(s);
    // Runs after the controllers are closed, and only if Start succeeded, to balance its
    // SDL_InitSubSystem.
    if (m_bStarted) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    m_bStarted = false;
    // Lets the next Refresh try to start again after an earlier failure.
    m_bFailed = false;
  }

 private:
  struct Slot {
    SDL_GameController* pController = nullptr;
    SDL_JoystickID iInstance = -1;
    uint32_t uPacket = 0;
    PadData data;
  };

  static void Report(const char* format, const char* detail) {
    char text[512];
    std::snprintf(text, sizeof(text), format, detail ? detail : "");
    DebugOutput(text);
  }

  bool Start() {
    if (m_bStarted) return true;
    // A failed start is remembered, so the warning is not repeated on every Refresh.
    if (m_bFailed) return false;
    // Pads keep working while another window has the focus, as XInput does.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
      Report("Platform::GamePads->WARNING: no game controllers: %s\n", SDL_GetError());
      m_bFailed = true;
      return false;
    }
    m_bStarted = true;
    return true;
  }

  bool IsOpen(SDL_JoystickID id) const {
    for (const Slot& s : m_aSlots)
      if (s.pController && s.iInstance == id) return true;
    return false;
  }

  static void Close(Slot& s) {
    SDL_GameControllerClose(s.pController);
    s.pController = nullptr;
    s.iInstance = -1;
    // The state is cleared but uPacket is kept, so numbering continues for the next pad.
    s.data = PadData();
  }

  std::array<Slot, MAX_GAME_PADS> m_aSlots;
  bool m_bStarted = false;
  bool m_bFailed = false;
};

SdlGamePads s_SdlPads;

}  // namespace

IGamePadBackend* GetSdlGamePads() { return &s_SdlPads; }

void ShutdownGamePads() { s_SdlPads.Shutdown(); }

}  // namespace Platform
