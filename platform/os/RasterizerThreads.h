// The thread count of Mesa's software rasterizer (llvmpipe), chosen by the
// program when the user has not. Other drivers do not read the variable, so
// setting it is harmless where the GL runs in hardware.
#pragma once
#include <cstdint>

namespace Platform {

// Rasterizer threads for a process that may run on `cores` processors. The
// main thread, which bins the draws, and the job workers take a core from the
// rasterizer part of the time, and the last tiles of a scene leave one idle:
// a few threads more than cores keep every core busy.
uint32_t RasterizerThreadsForCores(uint32_t cores);

// Before the first GL display or context of the process: when LP_NUM_THREADS
// is not set, sets it by the rule from the processors in the affinity mask
// and logs the count. Returns the count it set, 0 when it left the variable
// alone (set by the user, or by an earlier call).
uint32_t ChooseRasterizerThreads();

}  // namespace Platform
