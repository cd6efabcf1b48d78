// What the program runs under a virtual X server share: the server on the
// first free display, keys typed into the window with xdotool, and waits for
// lines of the program's log.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ConsoleProgram.h"
#include "host/Waits.h"
#include "support/VirtualDisplay.h"

namespace CorvaneTest {

inline bool HaveXdotool() { return access("/usr/bin/xdotool", X_OK) == 0; }

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An xdotool command into the display; whether it ran to its end (a busy
// machine can make one fail to reach the server).
inline bool Xdotool(const std::string& display, const std::string& what) {
  const std::string command = "DISPLAY=" + display + " xdotool " + what + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One key into the window, without waiting for the program: for a key after
// which it ends. The pointer is parked in the window's corner, as the X
// server gives keys to the window under it.
inline void TypeKey(const std::string& display, const std::string& key) {
  const std::string command = "DISPLAY=" + display + " xdotool mousemove 4 4 key " + key + " >/dev/null 2>&1";
  [[maybe_unused]] const int status = std::system(command.c_str());
}

// Until the program has finished a whole frame after this call: a console line
// answered in a frame after what came before marks the frame; the second marks
// one after it.
inline bool WholeFrameDone(ProgramWithConsole& program, WaitLimit& limit) {
  static unsigned s_uMark = 0;
  for (int round = 0; round < 2; ++round) {
    // Built by Lua, so the console's echo of the line does not hold the answer.
    const std::string number = std::to_string(++s_uMark);
    if (!program.AskUntil("error('key mark ' .. " + number + " .. ' done')", "key mark " + number + " done", limit,
                          "a whole frame of the program"))
      return false;
  }
  return true;
}

// Types keys one at a time, each only after the program has finished a whole
// frame since the last: the menus read key states once a frame, so two presses
// inside one slow frame would count as one.
inline bool TypeKeysInTurn(ProgramWithConsole& program, const std::string& display, const std::string& keys,
                           WaitLimit& limit) {
  std::string key;
  const auto typeOne = [&]() {
    TypeKey(display, key);
    return WholeFrameDone(program, limit);
  };
  for (size_t at = 0; at <= keys.size(); ++at) {
    if (at < keys.size() && keys[at] != ' ') {
      key += keys[at];
      continue;
    }
    if (!key.empty() && !typeOne()) return false;
    key.clear();
  }
  return true;
}

// Waits until the log holds line at least count times.
inline bool WaitForLine(ProgramWithConsole& program, const std::string& line, size_t count, WaitLimit& limit,
                 const char* state) {
  while (limit.Waiting(state)) {
    if (Count(program.Errors(), line) >= count) return true;
    if (!program.Running()) {
      ADD_FAILURE() << "wyx ended while waiting for " << state;
      return false;
    }
    SleepMs(20);
  }
  return false;
}

}  // namespace CorvaneTest
