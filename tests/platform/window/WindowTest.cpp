#include "platform/window/Window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "platform/os/RasterizerThreads.h"
#include "support/RasterizerThreadCount.h"
#include "support/VirtualDisplay.h"

namespace {

struct Msg {
  uint32_t uMessage;
  uintptr_t uWParam;
  intptr_t iLParam;
};

struct Recorder {
  std::vector<Msg> aMessages;
  // Optional reaction inside the procedure.
  void (*pOnMessage)(Recorder&, Platform::WindowHandle, const Msg&) = nullptr;
  void* pExtra = nullptr;

  std::vector<Msg> Of(std::initializer_list<uint32_t> kinds) const {
    std::vector<Msg> out;
    for (const Msg& m : aMessages)
      for (uint32_t k : kinds)
        if (m.uMessage == k) out.push_back(m);
    return out;
  }
};

void RecordProc(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam, void* user) {
  Recorder& r = *static_cast<Recorder*>(user);
  Msg m{message, wparam, lparam};
  r.aMessages.push_back(m);
  if (r.pOnMessage) r.pOnMessage(r, window, m);
}

// SDL unloads the GL driver with its last GL window; the driver's own
// allocations then look leaked to the leak checker. Keeping every library
// loaded so far mapped keeps them reachable.
int PinLibrary(dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name && info->dlpi_name[0]) ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}
void KeepLoadedLibraries() { ::dl_iterate_phdr(PinLibrary, nullptr); }

std::vector<std::string>* s_pDebugLines = nullptr;
void CaptureDebug(const char* text, void*) {
  if (s_pDebugLines) s_pDebugLines->push_back(text);
}

class WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(Platform::InitVideo());
  }
  static void TearDownTestSuite() { Platform::ShutdownVideo(); }

  void SetUp() override {
    s_pDebugLines = &m_aDebug;
    Platform::SetDebugOutputHook(CaptureDebug, nullptr);
    Platform::WindowDesc desc;
    desc.title = "Window test";
    desc.width = 640;
    desc.height = 480;
    m_pWindow = Platform::CreateAppWindow(desc, RecordProc, &m_Recorder);
    ASSERT_NE(m_pWindow, nullptr);
    KeepLoadedLibraries();
    // Drop what the window system says about the new window.
    Platform::PumpMessages(m_pWindow);
    m_Recorder.aMessages.clear();
  }
  void TearDown() override {
    Platform::DestroyAppWindow(m_pWindow);
    Platform::SetDebugOutputHook(nullptr, nullptr);
    s_pDebugLines = nullptr;
  }

  uint32_t Id() const { return SDL_GetWindowID(Platform::GetSDLWindow(m_pWindow)); }

  void PushKey(bool down, SDL_Scancode sc, uint16_t mod, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = Id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }

  void PushWindowEvent(uint8_t kind) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = Id();
    e.window.event = kind;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }

  std::vector<Msg> Pump() {
    m_Recorder.aMessages.clear();
    Platform::PumpMessages(m_pWindow);
    return m_Recorder.aMessages;
  }

  Platform::WindowHandle m_pWindow = nullptr;
  Recorder m_Recorder;
  std::vector<std::string> m_aDebug;
};

uint32_t Low(intptr_t v) { return static_cast<uint32_t>(v) & 0xFFFF; }
uint32_t High(intptr_t v) { return (static_cast<uint32_t>(v) >> 16) & 0xFFFF; }

// ---- video and window ------------------------------------------------------

TEST_F(WindowTest, VideoRunsOffscreenAndStartsOnce) {
  EXPECT_STREQ(Platform::GetVideoDriver(), "offscreen");
  EXPECT_TRUE(Platform::InitVideo());
  EXPECT_STREQ(Platform::GetVideoDriver(), "offscreen");
}

TEST_F(WindowTest, ClientSizeIsTheRequestedSize) {
  int32_t w = 0, h = 0;
  ASSERT_TRUE(Platform::GetClientSize(m_pWindow, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  int32_t x, y, ow = 0, oh = 0;
  ASSERT_TRUE(Platform::GetOuterRect(m_pWindow, x, y, ow, oh));
  EXPECT_GE(ow, 640);
  EXPECT_GE(oh, 480);
  EXPECT_NE(Platform::GetSDLWindow(m_pWindow), nullptr);
}

TEST_F(WindowTest, OpenGLWindowTakesACore45Context) {
  SDL_Window* w = Platform::GetSDLWindow(m_pWindow);
  if (!(SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL)) GTEST_SKIP() << "no OpenGL on this machine";
  SDL_GLContext context = SDL_GL_CreateContext(w);
  if (!context) GTEST_SKIP() << "no GL 4.5 context: " << SDL_GetError();
  KeepLoadedLibraries();
  using GetString = const unsigned char* (*)(unsigned);
  using GetIntegerv = void (*)(unsigned, int*);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  auto getIntegerv = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
  ASSERT_NE(getString, nullptr);
  ASSERT_NE(getIntegerv, nullptr);
  int major = 0, minor = 0, profile = 0;
  getIntegerv(0x821B, &major);    // GL_MAJOR_VERSION
  getIntegerv(0x821C, &minor);    // GL_MINOR_VERSION
  getIntegerv(0x9126, &profile);  // GL_CONTEXT_PROFILE_MASK
  EXPECT_GE(major * 10 + minor, 45) << getString(0x1F02);
  EXPECT_NE(profile & 1, 0);      // core
  SDL_GL_DeleteContext(context);
}

TEST_F(WindowTest, WindowWithoutOpenGL) {
  Platform::WindowDesc desc;
  desc.opengl = false;
  desc.resizable = false;
  Platform::WindowHandle w = Platform::CreateAppWindow(desc, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SDL_GetWindowFlags(Platform::GetSDLWindow(w)) & SDL_WINDOW_OPENGL, 0u);
  int32_t cw = 0, ch = 0;
  ASSERT_TRUE(Platform::GetClientSize(w, cw, ch));
  EXPECT_EQ(cw, 800);
  EXPECT_EQ(ch, 600);
  Platform::PostAppMessage(w, Platform::WM_CLOSE, 0, 0);
  Platform::PumpMessages(w);  // no procedure: dropped
  Platform::DestroyAppWindow(w);
}

TEST_F(WindowTest, CursorVisibility) {
  Platform::SetCursorVisible(false);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  Platform::SetCursorVisible(true);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// Pictures the icon takes and refuses; a refused one keeps the icon before it.
TEST_F(WindowTest, IconSizesTakenAndRefused) {
  uint32_t w = 0, h = 0;
  EXPECT_FALSE(Platform::GetWindowIconSize(m_pWindow, w, h)) << "no icon before one is set";
  const uint32_t edge = Platform::MAX_ICON_SIDE;
  struct Case {
    uint32_t width, height;
    bool taken;
  } cases[] = {{16, 16, true}, {48, 32, true}, {edge, 1, true}, {0, 16, false}, {16, 0, false},
               {edge + 1, 16, false}, {16, edge + 1, false}};
  uint32_t lastW = 0, lastH = 0;
  for (const Case& c : cases) {
    std::vector<uint32_t> pixels(size_t(c.width) * c.height + 1, 0xFF336699u);
    EXPECT_EQ(Platform::SetWindowIcon(m_pWindow, c.width, c.height, pixels.data()), c.taken)
        << c.width << " x " << c.height;
    if (c.taken) lastW = c.width, lastH = c.height;
    ASSERT_TRUE(Platform::GetWindowIconSize(m_pWindow, w, h));
    EXPECT_EQ(w, lastW);
    EXPECT_EQ(h, lastH);
  }
  EXPECT_FALSE(Platform::SetWindowIcon(m_pWindow, 16, 16, nullptr));
  EXPECT_FALSE(Platform::SetWindowIcon(nullptr, 16, 16, std::vector<uint32_t>(256).data()));
}

TEST_F(WindowTest, NonPositiveSizeIsRefused) {
  for (auto [w, h] : {std::pair{0, 480}, std::pair{640, 0}, std::pair{-5, -5}}) {
    Platform::WindowDesc desc;
    desc.width = w;
    desc.height = h;
    m_aDebug.clear();
    EXPECT_EQ(Platform::CreateAppWindow(desc, RecordProc, &m_Recorder), nullptr);
    ASSERT_EQ(m_aDebug.size(), 1u);
    EXPECT_NE(m_aDebug[0].find("Platform::CreateAppWindow->ERROR"), std::string::npos) << m_aDebug[0];
  }
}

TEST_F(WindowTest, NullHandleIsHarmless) {
  int32_t w = 7, h = 7, x = 7, y = 7;
  EXPECT_FALSE(Platform::GetClientSize(nullptr, w, h));
  EXPECT_FALSE(Platform::GetOuterRect(nullptr, x, y, w, h));
  EXPECT_FALSE(Platform::ScreenToClient(nullptr, x, y));
  EXPECT_EQ(Platform::GetSDLWindow(nullptr), nullptr);
  Platform::PumpMessages(nullptr);
  Platform::PostAppMessage(nullptr, Platform::WM_CLOSE, 0, 0);
  Platform::ApplyWindowMode(nullptr, true, 0, 0, true);
  Platform::DestroyAppWindow(nullptr);
  EXPECT_EQ(w, 7);
}

TEST_F(WindowTest, FullScreenCoversTheDesktopAndWindowedRestoresTheClientSize) {
  int32_t dw = 0, dh = 0;
  ASSERT_TRUE(Platform::GetDesktopSize(dw, dh));
  ASSERT_GT(dw, 0);

  Platform::ApplyWindowMode(m_pWindow, true, 0, 0, true);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(Platform::GetClientSize(m_pWindow, w, h));
  EXPECT_EQ(w, dw);
  EXPECT_EQ(h, dh);
  EXPECT_NE(SDL_GetWindowFlags(Platform::GetSDLWindow(m_pWindow)) & SDL_WINDOW_FULLSCREEN, 0u);
  std::vector<Msg> sizes;
  for (const Msg& m : Pump())
    if (m.uMessage == Platform::WM_SIZE) sizes.push_back(m);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back().uWParam, Platform::SIZE_RESTORED);
  EXPECT_EQ(Low(sizes.back().iLParam), uint32_t(dw));
  EXPECT_EQ(High(sizes.back().iLParam), uint32_t(dh));

  // Back without a size: the client size from before full screen.
  Platform::ApplyWindowMode(m_pWindow, false, 0, 0, true);
  ASSERT_TRUE(Platform::GetClientSize(m_pWindow, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(SDL_GetWindowFlags(Platform::GetSDLWindow(m_pWindow)) & SDL_WINDOW_FULLSCREEN, 0u);

  // Windowed with a size, not resizable.
  Platform::ApplyWindowMode(m_pWindow, false, 800, 600, false);
  ASSERT_TRUE(Platform::GetClientSize(m_pWindow, w, h));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  sizes.clear();
  for (const Msg& m : Pump())
    if (m.uMessage == Platform::WM_SIZE) sizes.push_back(m);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(Low(sizes.back().iLParam), 800u);
  EXPECT_EQ(High(sizes.back().iLParam), 600u);

  // Full screen and back again returns to the last windowed size.
  Platform::ApplyWindowMode(m_pWindow, true, 1280, 720, false);
  Platform::ApplyWindowMode(m_pWindow, false, 0, 0, false);
  ASSERT_TRUE(Platform::GetClientSize(m_pWindow, w, h));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

TEST_F(WindowTest, DisplayModesListTheDesktop) {
  int32_t dw = 0, dh = 0;
  ASSERT_TRUE(Platform::GetDesktopSize(dw, dh));
  bool found = false;
  int32_t i = 0, w = 0, h = 0;
  for (; Platform::GetDisplayMode(i, w, h); ++i) {
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    found = found || (w == dw && h == dh);
  }
  EXPECT_GT(i, 0);
  EXPECT_TRUE(found);
  EXPECT_FALSE(Platform::GetDisplayMode(-1, w, h));
}

TEST_F(WindowTest, ScreenToClientSubtractsTheWindowPosition) {
  int px = 0, py = 0;
  SDL_GetWindowPosition(Platform::GetSDLWindow(m_pWindow), &px, &py);
  int32_t x = px + 15, y = py + 25;
  ASSERT_TRUE(Platform::ScreenToClient(m_pWindow, x, y));
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 25);
}

// ---- posted messages --------------------------------------------------------

TEST_F(WindowTest, PostedMessagesArriveInOrderAtTheNextPump) {
  Platform::PostAppMessage(m_pWindow, 0x0400, 1, 10);
  Platform::PostAppMessage(m_pWindow, 0x0401, 2, -20);
  Platform::PostAppMessage(m_pWindow, Platform::WM_CLOSE, 3, 30);
  EXPECT_TRUE(m_Recorder.aMessages.empty());  // nothing before the pump
  std::vector<Msg> got = Pump();
  ASSERT_EQ(got.size(), 3u);
  const Msg want[] = {{0x0400, 1, 10}, {0x0401, 2, -20}, {Platform::WM_CLOSE, 3, 30}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].uMessage, want[i].uMessage);
    EXPECT_EQ(got[i].uWParam, want[i].uWParam);
    EXPECT_EQ(got[i].iLParam, want[i].iLParam);
  }
  EXPECT_TRUE(Pump().empty());  // delivered once
}

TEST_F(WindowTest, MessagePostedByTheProcedureWaitsForTheNextPump) {
  m_Recorder.pOnMessage = [](Recorder&, Platform::WindowHandle w, const Msg& m) {
    if (m.uMessage == 0x0400) Platform::PostAppMessage(w, 0x0401, 0, 0);
  };
  Platform::PostAppMessage(m_pWindow, 0x0400, 0, 0);
  std::vector<Msg> first = Pump();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].uMessage, 0x0400u);
  std::vector<Msg> second = Pump();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].uMessage, 0x0401u);
}

TEST_F(WindowTest, ProcedureMayDestroyItsWindowDuringThePump) {
  m_Recorder.pOnMessage = [](Recorder&, Platform::WindowHandle w, const Msg& m) {
    if (m.uMessage == Platform::WM_CLOSE) Platform::DestroyAppWindow(w);
  };
  Platform::PostAppMessage(m_pWindow, Platform::WM_CLOSE, 0, 0);
  Platform::PostAppMessage(m_pWindow, 0x0400, 0, 0);
  PushKey(true, SDL_SCANCODE_B, 0);
  Platform::PumpMessages(m_pWindow);
  ASSERT_EQ(m_Recorder.aMessages.size(), 1u);  // nothing after the destroy
  EXPECT_EQ(m_Recorder.aMessages[0].uMessage, Platform::WM_CLOSE);
  m_pWindow = nullptr;
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  EXPECT_FALSE(Platform::IsKeyDown('B'));
}

TEST_F(WindowTest, EventsOfAnotherWindowWaitForThatWindowsPump) {
  Recorder other;
  Platform::WindowDesc desc;
  desc.width = 320;
  desc.height = 200;
  desc.opengl = false;
  Platform::WindowHandle second = Platform::CreateAppWindow(desc, RecordProc, &other);
  ASSERT_NE(second, nullptr);
  Platform::PumpMessages(second);
  other.aMessages.clear();
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(Platform::GetSDLWindow(second));
  e.motion.x = 5;
  e.motion.y = 6;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  EXPECT_TRUE(Pump().empty());
  Platform::PumpMessages(second);
  auto moves = other.Of({Platform::WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].iLParam, intptr_t(5 | 6 << 16));
  Platform::DestroyAppWindow(second);
}

// ---- keyboard ---------------------------------------------------------------

TEST_F(WindowTest, KeyEventBecomesKeyDownWithRepeatBitAndKeyUp) {
  PushKey(true, SDL_SCANCODE_A, 0);
  PushKey(true, SDL_SCANCODE_A, 0, true);
  std::vector<Msg> downs = Pump();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].uMessage, Platform::WM_KEYDOWN);
  EXPECT_EQ(downs[0].uWParam, uintptr_t('A'));
  EXPECT_EQ(downs[0].iLParam & (1 << 30), 0);
  EXPECT_EQ(downs[0].iLParam & 0xFFFF, 1);  // repeat count
  EXPECT_EQ(downs[1].uMessage, Platform::WM_KEYDOWN);
  EXPECT_NE(downs[1].iLParam & (1 << 30), 0);
  EXPECT_TRUE(Platform::IsKeyDown('A'));

  PushKey(false, SDL_SCANCODE_A, 0);
  std::vector<Msg> ups = Pump();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].uMessage, Platform::WM_KEYUP);
  EXPECT_EQ(ups[0].uWParam, uintptr_t('A'));
  EXPECT_NE(static_cast<uint32_t>(ups[0].iLParam) & 0x80000000u, 0u);
  EXPECT_FALSE(Platform::IsKeyDown('A'));
}

TEST_F(WindowTest, AltMakesSystemKeysAndIsDownOnBothCodes) {
  PushKey(true, SDL_SCANCODE_LALT, KMOD_LALT);
  PushKey(true, SDL_SCANCODE_RETURN, KMOD_LALT);
  std::vector<Msg> got = Pump();
  ASSERT_EQ(got.size(), 2u);  // no WM_CHAR with Alt held
  EXPECT_EQ(got[0].uMessage, Platform::WM_SYSKEYDOWN);
  EXPECT_EQ(got[0].uWParam, uintptr_t(Platform::VK_MENU));
  EXPECT_EQ(got[1].uMessage, Platform::WM_SYSKEYDOWN);
  EXPECT_EQ(got[1].uWParam, uintptr_t(Platform::VK_RETURN));
  EXPECT_NE(got[1].iLParam & (1 << 29), 0);  // context code: Alt down
  EXPECT_TRUE(Platform::IsKeyDown(Platform::VK_MENU));
  EXPECT_TRUE(Platform::IsKeyDown(Platform::VK_LMENU));
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_RMENU));
  EXPECT_TRUE(Platform::IsKeyDown(Platform::VK_RETURN));

  PushKey(false, SDL_SCANCODE_RETURN, KMOD_LALT);
  PushKey(false, SDL_SCANCODE_LALT, 0);
  got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_SYSKEYUP);
  EXPECT_EQ(got[1].uMessage, Platform::WM_SYSKEYUP);
  EXPECT_EQ(got[1].uWParam, uintptr_t(Platform::VK_MENU));
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_MENU));
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_LMENU));

  // Without Alt the same key is an ordinary one.
  PushKey(true, SDL_SCANCODE_C, 0);
  got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_KEYDOWN);
  PushKey(false, SDL_SCANCODE_C, 0);
  Pump();
}

TEST_F(WindowTest, RightShiftSendsGenericShift) {
  PushKey(true, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT);
  std::vector<Msg> got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_KEYDOWN);
  EXPECT_EQ(got[0].uWParam, uintptr_t(Platform::VK_SHIFT));
  EXPECT_TRUE(Platform::IsKeyDown(Platform::VK_SHIFT));
  EXPECT_TRUE(Platform::IsKeyDown(Platform::VK_RSHIFT));
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_LSHIFT));
  PushKey(false, SDL_SCANCODE_RSHIFT, 0);
  Pump();
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_SHIFT));
}

TEST_F(WindowTest, ControlKeysAlsoSendTheirCharacters) {
  const std::pair<SDL_Scancode, uint32_t> cases[] = {
      {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_KP_ENTER, 13}, {SDL_SCANCODE_BACKSPACE, 8},
      {SDL_SCANCODE_TAB, 9},     {SDL_SCANCODE_ESCAPE, 27},
  };
  for (auto [sc, ch] : cases) {
    SCOPED_TRACE(int(sc));
    PushKey(true, sc, 0);
    PushKey(false, sc, 0);
    std::vector<Msg> got = Pump();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].uMessage, Platform::WM_KEYDOWN);
    EXPECT_EQ(got[1].uMessage, Platform::WM_CHAR);
    EXPECT_EQ(got[1].uWParam, ch);
    EXPECT_EQ(got[2].uMessage, Platform::WM_KEYUP);
  }
  // Ordinary keys leave their characters to the text input.
  PushKey(true, SDL_SCANCODE_Q, 0);
  PushKey(false, SDL_SCANCODE_Q, 0);
  EXPECT_EQ(Pump().size(), 2u);
  EXPECT_TRUE(m_Recorder.Of({Platform::WM_CHAR}).empty());
}

TEST_F(WindowTest, TextInputGivesOneCharacterPerCodePoint) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = Id();
  std::snprintf(e.text.text, sizeof(e.text.text), "%s", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80Z");
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  std::vector<Msg> got = Pump();
  const uint32_t want[] = {'a', 0xE9, 0x20AC, 0x1F600, 'Z'};
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].uMessage, Platform::WM_CHAR);
    EXPECT_EQ(got[i].uWParam, want[i]);
  }
}

TEST_F(WindowTest, PostedKeyMessagesSetTheKeyState) {
  Platform::PostAppMessage(m_pWindow, Platform::WM_KEYDOWN, 'K', 1);
  Pump();
  EXPECT_TRUE(Platform::IsKeyDown('K'));
  Platform::PostAppMessage(m_pWindow, Platform::WM_KEYUP, 'K', 1);
  Pump();
  EXPECT_FALSE(Platform::IsKeyDown('K'));
}

TEST_F(WindowTest, FocusLossReleasesKeysAndSendsActivateAndKillFocus) {
  PushKey(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
  Pump();
  ASSERT_TRUE(Platform::IsKeyDown(Platform::VK_CONTROL));
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  std::vector<Msg> got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_ACTIVATE);
  EXPECT_EQ(got[0].uWParam, Platform::WA_INACTIVE);
  EXPECT_EQ(got[1].uMessage, Platform::WM_KILLFOCUS);
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_CONTROL));
  EXPECT_FALSE(Platform::IsKeyDown(Platform::VK_LCONTROL));

  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PushWindowEvent(SDL_WINDOWEVENT_ENTER);
  got = Pump();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_ACTIVATE);
  EXPECT_EQ(got[0].uWParam, Platform::WA_ACTIVE);
  EXPECT_EQ(got[1].uMessage, Platform::WM_SETFOCUS);
  EXPECT_EQ(got[2].uMessage, Platform::WM_SETCURSOR);
}

// ---- closing ----------------------------------------------------------------

TEST_F(WindowTest, QuitAndWindowCloseArriveAsClose) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  std::vector<Msg> got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_CLOSE);

  PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_CLOSE);
}

TEST_F(WindowTest, TerminationSignalArrivesAsOneClose) {
  struct sigaction current;
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
  ASSERT_NE(current.sa_handler, SIG_DFL);  // else raising would end the test
  Platform::ClearQuitRequest();
  Pump();
  ::raise(SIGTERM);
  std::vector<Msg> got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uMessage, Platform::WM_CLOSE);
  EXPECT_TRUE(Pump().empty());  // once per request
  Platform::ClearQuitRequest();
  Pump();
  ::raise(SIGINT);
  EXPECT_EQ(Pump().size(), 1u);
  Platform::ClearQuitRequest();
  Pump();
}

// ---- mouse ------------------------------------------------------------------

TEST_F(WindowTest, MouseEventsBecomeMouseMessages) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = Id();
  e.motion.x = 100;
  e.motion.y = 200;
  ASSERT_EQ(SDL_PushEvent(&e), 1);

  auto button = [&](bool down, uint8_t which, uint8_t clicks) {
    SDL_Event b{};
    b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    b.button.windowID = Id();
    b.button.button = which;
    b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = clicks;
    b.button.x = 10;
    b.button.y = 20;
    ASSERT_EQ(SDL_PushEvent(&b), 1);
  };
  button(true, SDL_BUTTON_LEFT, 1);
  button(true, SDL_BUTTON_RIGHT, 1);
  button(false, SDL_BUTTON_LEFT, 1);
  button(false, SDL_BUTTON_RIGHT, 1);
  button(true, SDL_BUTTON_LEFT, 2);
  button(false, SDL_BUTTON_LEFT, 2);
  button(true, SDL_BUTTON_MIDDLE, 3);
  button(false, SDL_BUTTON_MIDDLE, 3);

  std::vector<Msg> got = Pump();
  const struct {
    uint32_t uMessage;
    uintptr_t uButtons;  // low word of wp
  } want[] = {
      {Platform::WM_MOUSEMOVE, 0},
      {Platform::WM_LBUTTONDOWN, Platform::MK_LBUTTON},
      {Platform::WM_RBUTTONDOWN, Platform::MK_LBUTTON | Platform::MK_RBUTTON},
      {Platform::WM_LBUTTONUP, Platform::MK_RBUTTON},
      {Platform::WM_RBUTTONUP, 0},
      {Platform::WM_LBUTTONDBLCLK, Platform::MK_LBUTTON},
      {Platform::WM_LBUTTONUP, 0},
      {Platform::WM_MBUTTONDOWN, Platform::MK_MBUTTON},
      {Platform::WM_MBUTTONUP, 0},
  };
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].uMessage, want[i].uMessage);
    EXPECT_EQ(got[i].uWParam & (Platform::MK_LBUTTON | Platform::MK_RBUTTON | Platform::MK_MBUTTON),
              want[i].uButtons);
  }
  EXPECT_EQ(got[0].iLParam, intptr_t(100 | 200 << 16));
  EXPECT_EQ(got[1].iLParam, intptr_t(10 | 20 << 16));
}

TEST_F(WindowTest, WheelGives120PerNotchAtTheScreenPosition) {
  const struct {
    float fPrecise;
    int32_t iNotches;
    uint32_t uDirection;
    int16_t iWant;
  } cases[] = {
      {1.0f, 1, SDL_MOUSEWHEEL_NORMAL, 120},
      {-2.0f, -2, SDL_MOUSEWHEEL_NORMAL, -240},
      {1.0f, 1, SDL_MOUSEWHEEL_FLIPPED, -120},
      {0.5f, 0, SDL_MOUSEWHEEL_NORMAL, 60},
  };
  for (const auto& c : cases) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = Id();
    e.wheel.y = c.iNotches;
    e.wheel.preciseY = c.fPrecise;
    e.wheel.direction = c.uDirection;
    e.wheel.mouseX = 30;
    e.wheel.mouseY = 40;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    std::vector<Msg> got = Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].uMessage, Platform::WM_MOUSEWHEEL);
    EXPECT_EQ(static_cast<int16_t>(got[0].uWParam >> 16), c.iWant);
    int32_t x = static_cast<int16_t>(Low(got[0].iLParam)), y = static_cast<int16_t>(High(got[0].iLParam));
    ASSERT_TRUE(Platform::ScreenToClient(m_pWindow, x, y));
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
  }
}

// ---- start-up without a display -------------------------------------------

TEST(WindowVideo, FallsBackToOffscreenWhenTheDisplayCannotOpen) {
  Platform::ShutdownVideo();
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::vector<std::string> lines;
  s_pDebugLines = &lines;
  Platform::SetDebugOutputHook(CaptureDebug, nullptr);
  EXPECT_TRUE(Platform::InitVideo());
  EXPECT_STREQ(Platform::GetVideoDriver(), "offscreen");
  ASSERT_FALSE(lines.empty());  // the failed first try is reported
  EXPECT_NE(lines[0].find("Platform::InitVideo->WARNING"), std::string::npos) << lines[0];
  Platform::WindowDesc desc;
  Platform::WindowHandle w = Platform::CreateAppWindow(desc, nullptr, nullptr);
  EXPECT_NE(w, nullptr);
  KeepLoadedLibraries();
  Platform::DestroyAppWindow(w);
  Platform::ShutdownVideo();
  EXPECT_STREQ(Platform::GetVideoDriver(), "");
  Platform::SetDebugOutputHook(nullptr, nullptr);
  s_pDebugLines = nullptr;
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

// ---- the X server going away --------------------------------------------------

bool HaveXvfb() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

// Starts the video on SDL's x11 driver on the display named; false when it
// could not, or fell back to another driver.
bool StartX11Video(const std::string& display) {
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("DISPLAY", display.c_str(), 1);
  return Platform::InitVideo() && std::strcmp(Platform::GetVideoDriver(), "x11") == 0;
}

// Opens a window on SDL's x11 driver on a server of its own, ends the server,
// then goes on pumping (and, with OpenGL, presenting) until the process ends.
// Returns, and so fails the death test, when it could not start or lived on.
void LoseTheDisplay(bool openGL) {
  CorvaneTest::VirtualDisplay display;
  if (display.Name().empty()) return;
  Platform::SetDisplayLostHook([] { std::fputs("display-lost hook ran\n", stderr); });
  if (!StartX11Video(display.Name())) return;
  Platform::WindowDesc desc;
  desc.opengl = openGL;
  Platform::WindowHandle window = Platform::CreateAppWindow(desc, nullptr, nullptr);
  if (!window) return;
  SDL_Window* sdlWindow = Platform::GetSDLWindow(window);
  SDL_GLContext context = openGL ? SDL_GL_CreateContext(sdlWindow) : nullptr;
  if (openGL && !context) return;
  Platform::PumpMessages(window);
  display.Stop();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    Platform::PumpMessages(window);
    if (context) SDL_GL_SwapWindow(sdlWindow);
    SDL_Delay(10);
  }
}

// Xlib's own handling would print its line and call exit(1), running the
// static destructors from the middle of the X call.
TEST(WindowDisplayLost, EndsTheProcessAtOnceWithAnErrorLineNamingTheDisplay) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb (scripts/setup)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool openGL : {false, true}) {
    SCOPED_TRACE(openGL ? "an OpenGL window presenting" : "a plain window pumping");
    EXPECT_EXIT(LoseTheDisplay(openGL), ::testing::ExitedWithCode(Platform::DISPLAY_LOST_EXIT_STATUS),
                "display-lost hook ran\n"
                "Platform::WatchDisplay->ERROR: Lost the connection to the display \":[0-9]+\"; the program ends\n");
  }
}

// Writes on a connection whose other end is closed, as Xlib does when the
// server goes between its poll and its write, then ends the process itself.
void WriteToAClosedConnection(const std::string& name) {
  if (!StartX11Video(name)) return;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
  ::close(ends[1]);
  const char request[4] = {};
  const ssize_t written = ::write(ends[0], request, sizeof request);
  std::fprintf(stderr, "write answered %zd, %s\n", written, written < 0 && errno == EPIPE ? "EPIPE" : "no EPIPE");
  std::fflush(nullptr);
  ::_exit(0);
}

// Such a write must fail into Xlib's I/O error handler, which names the
// display; SIGPIPE would end the game unnamed, with no status of its own.
TEST(WindowDisplayLost, AWriteAfterTheServerWentFailsInsteadOfEndingTheProcess) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb (scripts/setup)";
  GTEST_FLAG_SET(death_test_style, "fast");
  CorvaneTest::VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty());
  EXPECT_EXIT(WriteToAClosedConnection(display.Name()), ::testing::ExitedWithCode(0), "write answered -1, EPIPE\n");
}

// Opens the video on x11 on the display named, makes a request on a window id
// that does not exist through the libX11 SDL loaded, then ends the process
// itself. Returns, and so fails the death test, when it could not start.
void MakeABadRequest(const std::string& name) {
  if (!StartX11Video(name)) return;
  void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return;
  using OpenDisplay = void* (*)(const char*);
  using UnmapWindow = int (*)(void*, unsigned long);
  using Sync = int (*)(void*, int);
  using CloseDisplay = int (*)(void*);
  auto open = reinterpret_cast<OpenDisplay>(::dlsym(library, "XOpenDisplay"));
  auto unmap = reinterpret_cast<UnmapWindow>(::dlsym(library, "XUnmapWindow"));
  auto sync = reinterpret_cast<Sync>(::dlsym(library, "XSync"));
  auto close = reinterpret_cast<CloseDisplay>(::dlsym(library, "XCloseDisplay"));
  if (!open || !unmap || !sync || !close) return;
  void* connection = open(name.c_str());
  if (!connection) return;
  unmap(connection, 0x7ffffff0ul);
  sync(connection, 0);
  std::fputs("went on after the error\n", stderr);
  close(connection);
  Platform::ShutdownVideo();
  std::fflush(nullptr);
  ::_exit(0);
}

// A protocol error spoils one request; Xlib's handling (and SDL's, which ends
// in it) would exit(1).
TEST(WindowDisplayLost, AProtocolErrorIsLoggedAndTheProgramGoesOn) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb (scripts/setup)";
  // The child is forked from here, after the server started: a child ending
  // through exit() leaves no server holding the death test's pipe.
  GTEST_FLAG_SET(death_test_style, "fast");
  CorvaneTest::VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty());
  // BadWindow (3) for X_UnmapWindow (10).
  EXPECT_EXIT(MakeABadRequest(display.Name()), ::testing::ExitedWithCode(0),
              "Platform::WatchDisplay->ERROR: X protocol error 3 on request 10\\.0 \\(resource 0x7ffffff0\\) on the "
              "display \":[0-9]+\"; the request is dropped\n"
              "went on after the error\n");
}

// Xlib's handlers are ours only while the video runs on x11.
TEST(WindowDisplayLost, XlibsHandlerIsPutBackWhenTheVideoStops) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb (scripts/setup)";
  CorvaneTest::VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty());
  using Handler = int (*)(void*);
  using SetHandler = Handler (*)(Handler);
  Platform::ShutdownVideo();
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("DISPLAY", display.Name().c_str(), 1);
  ASSERT_TRUE(Platform::InitVideo());
  ASSERT_STREQ(Platform::GetVideoDriver(), "x11");
  struct Watched {
    const char* sSetter;
    SetHandler set;
    Handler xlibDefault;
  } watched[] = {{"XSetIOErrorHandler", nullptr, nullptr}, {"XSetErrorHandler", nullptr, nullptr}};
  for (Watched& w : watched) {
    SCOPED_TRACE(w.sSetter);
    w.set = reinterpret_cast<SetHandler>(::dlsym(RTLD_DEFAULT, w.sSetter));
    ASSERT_NE(w.set, nullptr);
    // Setting null puts Xlib's default in place and answers the one before.
    const Handler whileRunning = w.set(nullptr);
    w.xlibDefault = w.set(whileRunning);
    EXPECT_NE(whileRunning, w.xlibDefault);
  }
  KeepLoadedLibraries();
  Platform::ShutdownVideo();
  for (const Watched& w : watched) {
    SCOPED_TRACE(w.sSetter);
    EXPECT_EQ(w.set(nullptr), w.xlibDefault);
  }
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

// ---- the software rasterizer's threads ------------------------------------------

// Opens an OpenGL window on a server of its own with LP_NUM_THREADS unset,
// makes a context on it through SDL (not the device's context code) and
// writes the renderer and the rasterizer threads it runs; then ends the
// process. Returns, and so fails the death test, when it could not start.
void OpenAGLWindowAndReport(int expected) {
  CorvaneTest::VirtualDisplay display;
  if (display.Name().empty()) return;
  ::unsetenv("LP_NUM_THREADS");
  if (!StartX11Video(display.Name())) return;
  Platform::WindowDesc desc;
  desc.opengl = true;
  Platform::WindowHandle window = Platform::CreateAppWindow(desc, nullptr, nullptr);
  if (!window) return;
  SDL_GLContext context = SDL_GL_CreateContext(Platform::GetSDLWindow(window));
  if (!context) return;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* renderer = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
  const int threads = CorvaneTest::WaitForRasterizerThreads(expected);
  const char* value = std::getenv("LP_NUM_THREADS");
  std::fprintf(stderr, "%s: LP_NUM_THREADS=%s, %d rasterizer threads\n",
               renderer ? reinterpret_cast<const char*>(renderer) : "no renderer", value ? value : "(unset)", threads);
  SDL_GL_DeleteContext(context);
  Platform::DestroyAppWindow(window);
  Platform::ShutdownVideo();
  display.Stop();
  std::fflush(nullptr);
  ::_exit(0);
}

// The driver's screen, made with the window, reads the count once.
TEST(WindowRasterizerThreads, AnOpenGLWindowChoosesTheCountBeforeTheDriverStarts) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb (scripts/setup)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string threads =
      std::to_string(Platform::RasterizerThreadsForCores(Platform::GetProcessorCount()));
  EXPECT_EXIT(OpenAGLWindowAndReport(std::stoi(threads)), ::testing::ExitedWithCode(0),
              "llvmpipe.*: LP_NUM_THREADS=" + threads + ", " + threads + " rasterizer threads\n");
}

// ---- message box ------------------------------------------------------------

std::string CaptureStderr(void (*fn)()) {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  if (!tmp) return "<no tmpfile>";
  int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(tmp), STDERR_FILENO);
  fn();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(tmp);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

TEST_F(WindowTest, MessageBoxWithoutDisplayGoesToStderr) {
  std::string out = CaptureStderr([] { Platform::ShowMessageBox("Unsupported graphics card.", "Renderer Error"); });
  EXPECT_EQ(out, "Renderer Error: Unsupported graphics card.\n");
  out = CaptureStderr([] { Platform::ShowMessageBox(nullptr, nullptr); });
  EXPECT_EQ(out, ": \n");
}

}  // namespace
