/*
 * Prints log text to the terminal and runs typed lines as commands. Update enables input and opens
 * the console on Alt+C; Open starts a thread that polls standard input, splits it into lines and
 * passes each to Execute. That thread therefore runs the commands itself, "close" included, while
 * Print may be called from elsewhere and takes the object's lock. Close clears the open flag,
 * which both the read loop and the final wait of the thread watch.
 */
#include "engine/foundation/Console.h"

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "platform/os/Os.h"
#include "platform/window/Window.h"
#include "platform/os/Thread.h"

namespace Corvane {

namespace {
// Console input is allowed once per process, from the first Update on.
std::atomic<bool> s_bInputAllowed{true};
}  // namespace

Console* Console::Get() { return ServiceSlot<Console>::Get(); }
void Console::AllowInput() { s_bInputAllowed.store(true); }

Console::Console() {
  ServiceSlot<Console>::Set(this);
  LogOutputSlot::Set(this);
}

Console::~Console() {
  // The thread uses this object's members, so it is told to end before they go. In a destructor
  // this calls Console's own Close, not an override.
  Close();
  LogOutputSlot::Clear(this);
  ServiceSlot<Console>::Clear(this);
}

void Console::onCreate() { SetPriority(-10); }

void Console::Update() {
  // The exchange uses up the permission, so a later Update enables input again only after
  // AllowInput.
  if (s_bInputAllowed.exchange(false)) m_bInputEnabled = true;
  if (m_bInputEnabled && !m_bOpen.load() && Platform::IsKeyDown(Platform::VK_LMENU) && Platform::IsKeyDown('C'))
    Open();
}

void Console::Open() {
  // Only the call that flips the flag goes on; assigning over a thread that is still joinable
  // would end the process.
  if (m_bOpen.exchange(true)) return;
  m_iLineCounter = 0;
  // Zero means no width was set; one given through SetWidth is kept.
  if (m_iWidth == 0) {
    winsize ws;
    m_iWidth = (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) ? ws.ws_col : 80;
  }
  m_InputThread = Platform::StartThread("console input", &Console::InputThread, this);
}

void Console::Close() {
  {
    // Without the lock the flag could change between the thread's test of it and its going to
    // sleep, and the notification would be lost.
    std::lock_guard<std::mutex> hold(m_CloseLock);
    m_bOpen.store(false);
  }
  m_CloseSignal.notify_all();
  if (m_InputThread.joinable()) {
    // A typed "close" gets here on the input thread itself, which cannot join itself.
    if (m_InputThread.get_id() == std::this_thread::get_id())
      m_InputThread.detach();
    else
      m_InputThread.join();
  }
}

void Console::Print(const char* text, int32_t colour) {
  if (!text) return;
  ScopedLock hold(*this);
  const int32_t width = m_iWidth > 0 ? m_iWidth : 80;
  // Counts terminal rows, not calls: 100 bytes at width 80 take 100 / 80 + 1 = 2, and an empty
  // text takes 1.
  m_iLineCounter += static_cast<int32_t>(std::strlen(text)) / width + 1;
  WriteColouredLine(text, colour);
}

void Console::Execute(const char* text) {
  if (!m_bInputEnabled || !text) return;
  if (::strcasecmp(text, "close") == 0) {
    Close();
    return;
  }
  if (::strcasecmp(text, "clr") == 0) {
    ScopedLock hold(*this);
    std::fputs("\x1b[2J\x1b[H", stderr);
    std::fflush(stderr);
    m_iLineCounter = 0;
    return;
  }
  // Without a script host the text is dropped.
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, nullptr, 1, 0.0f);
}

void Console::InputThread() {
  ReadInput();
  // The thread ends only when Close asks: its owner joins it, whatever ended the input.
  std::unique_lock<std::mutex> hold(m_CloseLock);
  // The predicate ignores spurious wake-ups and returns at once if Close has already run.
  m_CloseSignal.wait(hold, [this] { return !m_bOpen.load(); });
}

void Console::ReadInput() {
  Application* app = Application::Get();
  if (app && app->IsQuitting()) return;
  std::string line;
  while (m_bOpen.load()) {
    // Lines wait in the pipe until the first Update enables input.
    if (!m_bInputEnabled.load()) {
      Platform::Sleep(20);
      continue;
    }
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    // The 20 ms limit lets the loop notice Close or a quitting application while nobody types; a
    // blocking read would hold up the join in Close.
    int ready = ::poll(&fd, 1, 20);
    if (ready > 0 && (fd.revents & (POLLIN | POLLHUP))) {
      char buffer[8192];
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
      if (n <= 0) return;  // end of input
      line.append(buffer, static_cast<size_t>(n));
      size_t eol;
      // One read may bring several lines or part of one; the unfinished rest stays in line for the
      // next read.
      while ((eol = line.find('\n')) != std::string::npos) {
        std::string command = line.substr(0, eol);
        line.erase(0, eol + 1);
        if (!command.empty() && command.back() == '\r') command.pop_back();
        if (command.size() > 8191) command.resize(8191);
        if (!command.empty()) Execute(command.c_str());
        // The command may have been "close"; lines after it are not run.
        if (!m_bOpen.load()) return;
      }
    }
    app = Application::Get();
    if (app && app->IsQuitting()) return;
  }
}

}  // namespace Corvane
