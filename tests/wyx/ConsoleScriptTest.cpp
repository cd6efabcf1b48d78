// Lines typed into `wyx -console` that try to reach engine memory through the
// script binding: each ends in a reported Lua error and the program goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "WyxChild.h"

namespace {

// Waits until the output holds text, or the process ends, or the time is up.
bool WaitForText(const CorvaneTest::WyxChild& run, const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (run.Output().find(text) != std::string::npos) return true;
    if (!run.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

TEST(WyxConsole, LinesReachingForEngineMemoryAreRefusedAndTheGameGoesOn) {
  const std::string lines =
      "_setVector(4, rawget(gRenderer, \"__ptr\"), \"x\", 0)\n"
      "_set(rawget(gRenderer, \"__type_id\"), rawget(gRenderer, \"__ptr\"), \"Mask\", 0)\n"
      "getmetatable(gRenderer).__newindex(gRenderer, \"Mask\", 0)\n"
      "local t = {} for k, v in pairs(gRenderer) do rawset(t, k, v) end t.SetForceCullMode(1)\n"
      "gRenderer.Mask = 5\n"
      "error(\"console check: mask \" .. gRenderer.Mask)\n";
  CorvaneTest::WyxChild run("wyx-console");
  CorvaneTest::WyxStart start;
  start.lines = lines;
  ASSERT_TRUE(run.Start(start));
  ASSERT_TRUE(WaitForText(run, "console check: mask 5", 20000)) << run.Output();
  EXPECT_TRUE(run.Running()) << run.Output();
  const int status = run.Stop(std::chrono::seconds(20));
  const std::string errors = run.Output();
  EXPECT_EQ(status, 0) << errors;
  for (const char* refusal : {"global '_setVector'", "global '_set'", "attempt to index a boolean value",
                              "attempt to call field 'SetForceCullMode'"})
    EXPECT_NE(errors.find(refusal), std::string::npos) << refusal << "\n" << errors;
  EXPECT_EQ(errors.find("Objects still has references"), std::string::npos) << errors;
}
