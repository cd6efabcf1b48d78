// While a thread has compiles "at once" on, the shader permutations it asks
// for are compiled (or taken from the shader cache) and built on that thread
// before the call returns, so the draw that asked for them is not skipped.
// For a picture that must not wait behind queued compiles (the loading
// screen's first); only the main thread, which owns the device, turns it on.
#pragma once

namespace Corvane {

inline thread_local bool t_bShaderCompilesAtOnce = false;

inline void SetShaderCompilesAtOnce(bool atOnce) { t_bShaderCompilesAtOnce = atOnce; }
inline bool ShaderCompilesAtOnce() { return t_bShaderCompilesAtOnce; }

}  // namespace Corvane
