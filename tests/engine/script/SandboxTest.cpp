// What scripts may not reach: libraries that touch files, processes or the
// environment, native code, precompiled chunks, and files outside the data folder.
#include "engine/script/ScriptFixture.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;

// The cases run Lua text in the manager that the base fixture builds and read results back by
// evaluating an expression, so they check the sandbox from where a script stands.
class SandboxTest : public ScriptTest {};

TEST_F(SandboxTest, LibrariesThatReachOutsideTheGameAreAbsent) {
  // Removing a global is not enough: a library table left in package.loaded would still hand out
  // its functions, so both places are checked. package.loaders[2] is stock Lua 5.1's searcher for
  // Lua files on package.path; slot 1 serves package.preload and stays usable.
  const char* const absent[] = {"io",
                                "debug",
                                "os.execute",
                                "os.exit",
                                "os.getenv",
                                "os.remove",
                                "os.rename",
                                "os.tmpname",
                                "os.setlocale",
                                "package.loadlib",
                                "package.loaded.io",
                                "package.loaded.debug",
                                "package.loaders[2]"};
  for (const char* name : absent) EXPECT_EQ(EvalText(std::string("type(") + name + ")"), "nil") << name;
  const char* const present[] = {"os.clock",     "os.time",   "os.date",          "os.difftime", "string.format",
                                 "table.insert", "math.sqrt", "coroutine.create", "require",     "pcall",
                                 "loadstring",   "load",      "dofile",           "loadfile"};
  for (const char* name : present) EXPECT_EQ(EvalText(std::string("type(") + name + ")"), "function") << name;
  EXPECT_EQ(EvalText("package.cpath .. package.path"), "");
}

TEST_F(SandboxTest, RequireFindsOnlyPreloadedModules) {
  // pcall turns the failed require into false, so the chunk goes on to the second call and the
  // results land in globals. Locals would be gone by the time Eval runs its own chunk.
  Run("okC, errC = pcall(require, 'socket.core'); okLua, errLua = pcall(require, 'strict')");
  EXPECT_FALSE(Eval("okC").ToBool());
  EXPECT_FALSE(Eval("okLua").ToBool());
  Run("package.preload.mymod = function() return { v = 5 } end; mod = require('mymod')");
  EXPECT_EQ(EvalFloat("mod.v"), 5.0f);
}

TEST_F(SandboxTest, PrecompiledChunksAreRefused) {
  // string.dump returns bytecode, which loadstring answers with nil and a message rather than an
  // error; the nil reaches C++ as a void Variant.
  Run("f, err = loadstring(string.dump(function() return 1 end))");
  EXPECT_TRUE(Eval("f").IsVoid());
  EXPECT_EQ(EvalText("err"), "precompiled chunks are not accepted");
  Run("g = loadstring('return 2')");
  EXPECT_EQ(EvalFloat("g()"), 2.0f);
  // load calls its reader until it gets nil: parts[1] and parts[2] join to 'return 3', and
  // parts[3] is nil.
  Run("local parts = {'return ', '3'} local i = 0 h = load(function() i = i + 1 return parts[i] end)");
  EXPECT_EQ(EvalFloat("h()"), 3.0f);
  Run("local s = string.dump(function() end) local done = false "
      "b, berr = load(function() if done then return nil end done = true return s end)");
  EXPECT_TRUE(Eval("b").IsVoid());
  EXPECT_EQ(EvalText("berr"), "precompiled chunks are not accepted");

  ScopedLogCapture log;
  m_pManager->ExecuteString("\x1bLuaQ\x00\x01\x04\x08", nullptr);
  EXPECT_TRUE(log.Contains("LUA: precompiled chunks are not accepted", LOG_ERROR));
  // The explicit length 7 keeps the zero byte and the one after it; built from the pointer alone,
  // the string would stop after five characters.
  m_Files.m_Files["scripts/binary.lua"] = std::string("\x1bLuaQ\x00\x01", 7);
  m_pManager->DoFile("binary.lua");
  EXPECT_EQ(log.CountContaining("precompiled chunks are not accepted"), 2u);
}

TEST_F(SandboxTest, DofileAndLoadfileReadOnlyInsideTheDataFolder) {
  m_Files.m_Files["lib/util.lua"] = "return 40 + 2";
  m_Files.m_Files["lib/broken.lua"] = "return +";
  EXPECT_EQ(EvalFloat("dofile('lib/util.lua')"), 42.0f);
  // Four backslashes here are two in the Lua source and one in the path, which finds the same file
  // as the forward slash.
  EXPECT_EQ(EvalFloat("dofile('lib\\\\util.lua')"), 42.0f);
  // Unlike stock Lua, loadfile returns the file's text and not a compiled function.
  EXPECT_EQ(EvalText("loadfile('lib/util.lua')"), "return 40 + 2");
  EXPECT_TRUE(Eval("loadfile('lib/none.lua')").IsVoid());
  {
    ScopedLogCapture log;
    EXPECT_TRUE(Eval("dofile('lib/broken.lua')").IsVoid());
    EXPECT_TRUE(log.Contains("LUA: ", LOG_ERROR));
  }
  // The reads above were recorded too; clearing them lets the last check prove that a refused path
  // never reaches the file access.
  m_Files.m_aAsked.clear();
  ScopedLogCapture log;
  // lib/../../x.lua shows that steps are counted along the path: lib goes down one and the two
  // pairs of dots go up two, which ends one above the data folder.
  const char* const outside[] = {"../secret.lua", "/etc/passwd", "C:/game/x.lua", "lib/../../x.lua", "..\\\\x.lua"};
  for (const char* name : outside) {
    log.Clear();
    EXPECT_TRUE(Eval(std::string("dofile('") + name + "')").IsVoid()) << name;
    EXPECT_TRUE(Eval(std::string("loadfile('") + name + "')").IsVoid()) << name;
    EXPECT_EQ(log.CountContaining("Path leaves the data folder", LOG_ERROR), 2u) << name;
  }
  EXPECT_TRUE(m_Files.m_aAsked.empty());
}

TEST_F(SandboxTest, DofileOfAMissingOrEmptyFileNamesIt) {
  m_Files.m_Files["lib/empty.lua"] = "";
  for (const char* name : {"lib/none.lua", "lib/empty.lua"}) {
    ScopedLogCapture log;
    EXPECT_TRUE(Eval(std::string("dofile('") + name + "')").IsVoid()) << name;
    EXPECT_EQ(log.CountContaining("", LOG_ERROR), 1u) << name;
    EXPECT_TRUE(log.Contains(std::string("Script file not found or empty: ") + name, LOG_ERROR)) << name;
    // loadfile only answers nothing: callers probe with it.
    EXPECT_TRUE(Eval(std::string("loadfile('") + name + "')").IsVoid()) << name;
    EXPECT_EQ(log.CountContaining("", LOG_ERROR), 1u) << name;
  }
}

TEST_F(SandboxTest, ErrorsInScriptFilesNameTheFileAndLine) {
  m_Files.m_Files["lib/broken.lua"] = "local a = 1\nreturn +";
  m_Files.m_Files["scripts/boom.lua"] = "x = 1\nerror('boom')";
  m_Files.m_Files["scripts/res.lua"] = "local y = 2\ny = y + nil";
  Script* resource = m_pManager->CreateScript("res", "scripts/res.lua", false);
  ASSERT_TRUE(LoadNow(resource));
  const struct {
    const char* label;
    std::function<void()> run;
    const char* named;
  } cases[] = {
      {"dofile", [&] { Eval("dofile('lib/broken.lua')"); }, "LUA: lib/broken.lua:2:"},
      {"DoFile", [&] { m_pManager->DoFile("boom.lua"); }, "LUA: scripts/boom.lua:2: boom"},
      {"a script resource", [&] { m_pManager->RunScript(resource, nullptr, 0.0f); }, "LUA: scripts/res.lua:2:"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    c.run();
    // A timeout is not checked here: the next expectation then fails with the case's label.
    PumpUntil([&] { return log.Contains("LUA: ", LOG_ERROR); });
    EXPECT_TRUE(log.Contains(c.named, LOG_ERROR)) << c.label;
    EXPECT_FALSE(log.Contains("[string")) << c.label << ": the chunk is named by its text";
  }
  // Text run as text keeps Lua's quoted form.
  ScopedLogCapture log;
  Run("error('inline')");
  EXPECT_TRUE(log.Contains("[string \"error('inline')\"]:1: inline", LOG_ERROR));
}

TEST_F(SandboxTest, DoFileStaysInsideTheDataFolder) {
  m_Files.m_Files["shared.lua"] = "shared = true";
  ScopedLogCapture log;
  m_pManager->DoFile("../../x.lua");
  EXPECT_TRUE(log.Contains("Path leaves the data folder: scripts\\../../x.lua", LOG_ERROR));
  m_pManager->DoFile("missing.lua");
  EXPECT_TRUE(
      log.Contains("Corvane::ScriptManager::DoFile(137)->ERROR: File not found: scripts\\missing.lua", LOG_ERROR));
  // From scripts, one step up lands on the data folder itself, which is allowed; the two steps
  // above went one too far.
  m_pManager->DoFile("../shared.lua");
  EXPECT_TRUE(Eval("shared").ToBool());
  // Names reach the file access resolved and with forward slashes, and the refused one is absent.
  EXPECT_EQ(m_Files.m_aAsked, (std::vector<std::string>{"scripts/missing.lua", "shared.lua"}));
}

}  // namespace
}  // namespace CorvaneTest
