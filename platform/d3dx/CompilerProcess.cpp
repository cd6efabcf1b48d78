/*
 * Runs each shader compile in a child process and talks to it in length-prefixed fields over a
 * socket pair. CompileShaderIsolated builds the whole request in memory, takes an idle child or
 * spawns one, sends, and reads the reply; a child whose reply was read in full goes back to the
 * idle list, one that failed is killed and reaped. RunCompilerHelper is the loop at the other end,
 * and the two must agree on the exact order of fields. One mutex guards the idle list and the
 * configured path and is not held across a spawn or a wait; the counter, timeout and cancel flag
 * are atomics.
 */
#include "platform/d3dx/CompilerProcess.h"

#include <glslang/build_info.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <spirv-tools/libspirv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "LayerSourceHash.h"
#include "platform/os/Os.h"

extern char** environ;

namespace Platform::D3DX {

namespace {

// PutU32 sends the low byte first, so 0x31435343 travels as 43 53 43 31, the text in the comment.
constexpr uint32_t REQUEST_MAGIC = 0x31435343u;  // "CSC1"
constexpr uint32_t REPLY_MAGIC = 0x31525343u;    // "CSR1"
// Stands in the length field of a null string. It lies far above MAX_STRING, so it cannot be
// mistaken for a real length, and null and empty text stay different.
constexpr uint32_t NULL_STRING = 0xFFFFFFFFu;
// 16 MiB, checked by the reader before it allocates, so a garbled length cannot ask for gigabytes.
constexpr uint32_t MAX_STRING = 16u << 20;
constexpr uint32_t MAX_MACROS = 1024;
constexpr uint32_t MAX_WORDS = 4u << 20;
// Bump when the compile layer's output changes, so cached code is compiled
// again; a change to the layer's sources does that too (their hash is part of
// the compiler's identity).
constexpr uint32_t LAYER_REVISION = 1;

// One end of a conversation with a child. Whoever holds the value owns both the process and the
// descriptor; taking it off the idle list takes over that ownership.
struct Helper {
  pid_t pid = -1;
  int fd = -1;
};

// Guards s_aIdle and s_sPath. It is not recursive and FindHelper takes it, so neither FindHelper
// nor StartHelper may be called with it held.
std::mutex s_Lock;
std::vector<Helper> s_aIdle;
std::string s_sPath;
std::atomic<uint32_t> s_uStarts{0};
std::atomic<uint32_t> s_uTimeoutSeconds{30};
std::atomic<bool> s_bCancelled{false};
// How often a wait for a helper's answer looks at the cancel request.
constexpr int64_t CANCEL_POLL_MS = 20;

// ---- framing ----

void PutU32(std::string& out, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

void PutString(std::string& out, const char* text, size_t length) {
  if (!text) {
    PutU32(out, NULL_STRING);
    return;
  }
  PutU32(out, static_cast<uint32_t>(length));
  out.append(text, length);
}

void PutString(std::string& out, const char* text) { PutString(out, text, text ? std::strlen(text) : 0); }

// Reads exactly size bytes; a deadline of 0 waits for ever. With a deadline
// (the engine's side) a cancel request ends the wait too.
bool ReadAll(int fd, void* data, size_t size, int64_t deadlineMs) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (deadlineMs > 0) {
      // Looked at before each wait, so a cancel is noticed within about one poll slice even when
      // the helper stays silent.
      if (IsolatedCompilesCancelled()) return false;
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t left = deadlineMs - (int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // Waits in short slices: with 3000 ms left poll sleeps at most 20 ms, with 7 ms left at most
      // 7.
      const int ready = poll(&p, 1, static_cast<int>(left > CANCEL_POLL_MS ? CANCEL_POLL_MS : left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) continue;  // the deadline and the cancel request are looked at again
    }
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of stream: the other end closed or died. That is a failure even when part of the
    // data has arrived.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Writes to a socket without SIGPIPE when the other end is gone (the engine's
// side), or to a plain descriptor (the helper's side).
bool WriteAll(int fd, const std::string& data, bool socket) {
  size_t at = 0;
  while (at < data.size()) {
    // The flag that suppresses SIGPIPE belongs to send, which works on sockets alone; the helper's
    // output may be any descriptor and needs write.
    const ssize_t put = socket ? send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL)
                               : write(fd, data.data() + at, data.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += static_cast<size_t>(put);
  }
  return true;
}

bool GetU32(int fd, uint32_t& value, int64_t deadlineMs) {
  unsigned char bytes[4];
  if (!ReadAll(fd, bytes, 4, deadlineMs)) return false;
  value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

// A null string succeeds with empty text and isNull set. On a failed read the contents of text
// mean nothing.
bool GetString(int fd, std::string& text, bool& isNull, int64_t deadlineMs) {
  uint32_t length = 0;
  if (!GetU32(fd, length, deadlineMs)) return false;
  isNull = length == NULL_STRING;
  text.clear();
  if (isNull) return true;
  if (length > MAX_STRING) return false;
  text.resize(length);
  return length == 0 || ReadAll(fd, &text[0], length, deadlineMs);
}

// An absolute time on the same monotonic clock ReadAll compares with: 30 seconds asked at 5000 ms
// gives 35000.
int64_t DeadlineMs(uint32_t seconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + int64_t(seconds) * 1000;
}

// ---- helper processes ----

bool IsExecutable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// A path from the environment or from SetCompilerHelperPath is returned untested, so a wrong one
// shows up as a start error naming it instead of being passed over. The guessed places are tested
// first. Empty means none was found.
std::string FindHelper() {
  if (const char* env = std::getenv("CORVANE_SHADER_COMPILER"); env && *env) return env;
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_sPath.empty()) return s_sPath;
  }
  char self[4096];
  // readlink writes no terminator, so the string is built from the returned length. A program at
  // /opt/app/bin/engine leads to /opt/app/bin/corvane_shaderc.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length > 0) {
    std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      path = path.substr(0, slash + 1) + "corvane_shaderc";
      if (IsExecutable(path)) return path;
    }
  }
#ifdef CORVANE_SHADERC_BUILD_PATH
  if (IsExecutable(CORVANE_SHADERC_BUILD_PATH)) return CORVANE_SHADERC_BUILD_PATH;
#endif
  return std::string();
}

bool StartHelper(Helper& helper, std::string& error, bool warm = false) {
  const std::string path = FindHelper();
  if (path.empty()) {
    error = "not found";
    return false;
  }
  int fds[2];
  // Close-on-exec keeps other children from inheriting this pair. An inherited copy of our end
  // would stay open after we close it, and the helper would not see end of input.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the same socket as standard input and output. The copies made by dup2 do not
  // carry the close-on-exec flag, so they survive the exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char* argv[] = {const_cast<char*>(path.c_str()), warm ? const_cast<char*>(kHelperWarmArgument) : nullptr, nullptr};
  pid_t pid = -1;
  const int result = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the child's end has to go, or the child's death would not read as end of stream on
  // fds[0].
  close(fds[1]);
  if (result != 0) {
    close(fds[0]);
    error = path + ": " + std::strerror(result);
    return false;
  }
  helper.pid = pid;
  helper.fd = fds[0];
  s_uStarts.fetch_add(1);
  return true;
}

// Ends a helper and says how it ended.
std::string EndHelper(Helper& helper, bool kill) {
  // Closed before the wait: an idle helper sees end of input and exits by itself, so waitpid
  // returns without a kill.
  if (helper.fd >= 0) close(helper.fd);
  helper.fd = -1;
  std::string how;
  if (helper.pid > 0) {
    // The parameter hides the system call of the same name, hence the global qualifier.
    if (kill) ::kill(helper.pid, SIGKILL);
    int status = 0;
    pid_t done;
    do {
      done = waitpid(helper.pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == helper.pid) {
      if (WIFSIGNALED(status))
        how = "signal " + std::to_string(WTERMSIG(status));
      else if (WIFEXITED(status))
        how = "exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  helper.pid = -1;
  return how;
}

struct IdleHelpers {
  ~IdleHelpers() { StopCompilerHelpers(); }
};
// Must stay below s_Lock and s_aIdle: statics of one file are destroyed in reverse order, and this
// destructor uses both.
IdleHelpers s_Cleanup;

}  // namespace

void SetCompilerHelperPath(const char* path) {
  std::lock_guard<std::mutex> lock(s_Lock);
  s_sPath = path ? path : "";
}

std::string GetCompilerHelperPath() { return FindHelper(); }
void SetCompilerHelperTimeout(uint32_t seconds) { s_uTimeoutSeconds.store(seconds ? seconds : 1); }
uint32_t GetCompilerHelperStarts() { return s_uStarts.load(); }
void CancelIsolatedCompiles(bool cancel) { s_bCancelled.store(cancel); }
bool IsolatedCompilesCancelled() { return s_bCancelled.load() || Platform::QuitRequested(); }

uint32_t StartCompilerHelpersAhead(uint32_t count) {
  uint32_t started = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s_Lock);
      // Read again on each pass because the lock is dropped during the spawn and finished compiles
      // return helpers meanwhile. With one idle and a count of 3, two are started.
      if (s_aIdle.size() >= count) break;
    }
    Helper helper;
    std::string error;
    if (!StartHelper(helper, error, true)) break;  // the first compile starts one and reports why not
    std::lock_guard<std::mutex> lock(s_Lock);
    s_aIdle.push_back(helper);
    ++started;
  }
  return started;
}

void StopCompilerHelpers() {
  std::vector<Helper> idle;
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    // The list is taken out under the lock and waited for outside it. Helpers busy with a compile
    // are not in the list and are left alone.
    idle.swap(s_aIdle);
  }
  for (Helper& helper : idle) EndHelper(helper, false);  // end of input: the helper exits
}

uint32_t GetCompilerVersion() {
  // The same for the whole run; the cache asks once per entry.
  static const uint32_t s_uVersion = [] {
    std::string text = "glslang " + std::to_string(GLSLANG_VERSION_MAJOR) + "." +
                       std::to_string(GLSLANG_VERSION_MINOR) + "." + std::to_string(GLSLANG_VERSION_PATCH) +
                       GLSLANG_VERSION_FLAVOR + "|" + spvSoftwareVersionDetailsString() + "|layer " +
                       std::to_string(LAYER_REVISION) + "|" + CORVANE_LAYER_SOURCE_HASH;
    // 32-bit FNV-1a over the identity text.
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
  }();
  return s_uVersion;
}

bool CompileShaderIsolated(const char* source, size_t length, const ShaderMacro* macros, const char* entry,
                           const char* profile, std::vector<uint32_t>& byteCode, std::string& messages) {
  byteCode.clear();
  messages.clear();
  if (!source) {
    messages = "error: no source text\n";
    return false;
  }
  if (IsolatedCompilesCancelled()) {
    messages = "error: shader compiler helper not asked: compiles cancelled\n";
    return false;
  }
  std::string request;
  PutU32(request, REQUEST_MAGIC);
  // Stops at the first zero byte within length: 10 bytes with a zero at index 4 send 4.
  PutString(request, source, strnlen(source, length));
  uint32_t macroCount = 0;
  for (const ShaderMacro* m = macros; m && m->Name && macroCount < MAX_MACROS; ++m) ++macroCount;
  PutU32(request, macroCount);
  for (uint32_t i = 0; i < macroCount; ++i) {
    PutString(request, macros[i].Name);
    PutString(request, macros[i].Definition);
  }
  PutString(request, entry);
  PutString(request, profile);

  Helper helper;
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_aIdle.empty()) {
      helper = s_aIdle.back();
      s_aIdle.pop_back();
    }
  }
  std::string error;
  if (helper.pid < 0 && !StartHelper(helper, error)) {
    messages = "error: shader compiler helper cannot be started (" + error + ")\n";
    return false;
  }

  // One deadline covers all reads of the reply, not each field separately. It is taken after the
  // helper has been started, so the spawn does not count.
  const int64_t deadline = DeadlineMs(s_uTimeoutSeconds.load());
  uint32_t magic = 0, ok = 0, words = 0;
  std::string replyMessages;
  bool isNull = false;
  // The chain follows the reply's field order and stops at the first failure; the word count is
  // checked before byteCode is sized from it.
  bool answered = WriteAll(helper.fd, request, true) && GetU32(helper.fd, magic, deadline) &&
                  magic == REPLY_MAGIC && GetU32(helper.fd, ok, deadline) &&
                  GetString(helper.fd, replyMessages, isNull, deadline) && GetU32(helper.fd, words, deadline) &&
                  words <= MAX_WORDS;
  if (answered && words > 0) {
    byteCode.resize(words);
    answered = ReadAll(helper.fd, byteCode.data(), size_t(words) * 4, deadline);
  }
  if (!answered) {
    byteCode.clear();
    const bool cancelled = IsolatedCompilesCancelled();
    // Killed even if it is still alive: the place in the stream is unknown, and a late answer
    // would be taken for the next request's.
    const std::string how = EndHelper(helper, true);
    if (cancelled) {
      messages = "error: shader compiler helper ended: compiles cancelled\n";
      return false;
    }
    messages = "error: shader compiler helper stopped" + (how.empty() ? std::string() : " (" + how + ")") +
               " while compiling this shader\n";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    // The reply was read to its last byte, so the stream stands at a message boundary and the
    // helper can serve another caller.
    s_aIdle.push_back(helper);
  }
  messages = std::move(replyMessages);
  if (!ok) byteCode.clear();
  return ok != 0 && !byteCode.empty();
}

// Exit status 0 means end of input between requests, 2 a malformed or truncated request, 3 a reply
// that could not be written.
int RunCompilerHelper(int in, int out, bool warm) {
  // An ignored SIGPIPE is inherited through exec. The default action ends the helper when it
  // writes to an engine that is gone.
  signal(SIGPIPE, SIG_DFL);
  if (warm) {
    // The compiler's tables for both stages are built before the first request comes.
    static const char kWarmText[] = "float4 main(float4 p : POSITION) : POSITION { return p; }\n";
    static const char kWarmPixel[] = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }\n";
    const ShaderMacro none[] = {{nullptr, nullptr}};
    std::vector<uint32_t> code;
    std::string messages;
    CompileShader(kWarmText, sizeof(kWarmText) - 1, none, "main", "vs_3_0", code, messages);
    CompileShader(kWarmPixel, sizeof(kWarmPixel) - 1, none, "main", "ps_3_0", code, messages);
  }
  while (true) {
    uint32_t magic = 0;
    if (!GetU32(in, magic, 0)) return 0;  // end of input: done
    if (magic != REQUEST_MAGIC) return 2;
    std::string source, entry, profile;
    bool entryNull = false, profileNull = false, unused = false;
    uint32_t macroCount = 0;
    if (!GetString(in, source, unused, 0) || !GetU32(in, macroCount, 0) || macroCount > MAX_MACROS) return 2;
    std::vector<std::string> names(macroCount), definitions(macroCount);
    std::vector<bool> definitionNull(macroCount);
    for (uint32_t i = 0; i < macroCount; ++i) {
      bool nameNull = false, defNull = false;
      if (!GetString(in, names[i], nameNull, 0) || !GetString(in, definitions[i], defNull, 0) || nameNull) return 2;
      definitionNull[i] = defNull;
    }
    if (!GetString(in, entry, entryNull, 0) || !GetString(in, profile, profileNull, 0)) return 2;
    std::vector<ShaderMacro> macros;
    // The entries point into names and definitions, which are complete by now and must not be
    // resized before the compile returns.
    for (uint32_t i = 0; i < macroCount; ++i)
      macros.push_back({names[i].c_str(), definitionNull[i] ? nullptr : definitions[i].c_str()});
    macros.push_back({nullptr, nullptr});

    std::vector<uint32_t> code;
    std::string messages;
    const bool ok = CompileShader(source.c_str(), source.size(), macros.data(), entryNull ? nullptr : entry.c_str(),
                                  profileNull ? nullptr : profile.c_str(), code, messages);
    std::string reply;
    PutU32(reply, REPLY_MAGIC);
    PutU32(reply, ok ? 1 : 0);
    PutString(reply, messages.c_str(), messages.size());
    // A failed compile announces zero words and sends none, so the reader's place in the stream
    // stays right.
    PutU32(reply, ok ? static_cast<uint32_t>(code.size()) : 0);
    if (ok) reply.append(reinterpret_cast<const char*>(code.data()), code.size() * 4);
    if (!WriteAll(out, reply, false)) return 3;
  }
}

}  // namespace Platform::D3DX
