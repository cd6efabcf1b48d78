// The program as wyx wires it, stepped frame by frame: step returns false to
// end the run; a run ends after 90 s of wall time whatever step says, and
// then fails the test as out of time.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "ProgramRun.h"

namespace WeaponsTest {

inline int32_t RunGame(const std::function<bool(uint64_t)>& step) { return CorvaneTest::RunGameFor(step, 90); }

}  // namespace WeaponsTest
