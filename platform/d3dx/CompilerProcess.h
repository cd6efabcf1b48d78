// Shader compiles in helper processes: glslang crashes on some malformed
// HLSL, so the engine hands every compile to a small helper program
// ("corvane_shaderc") over a socket and reads the result back. A helper that
// crashes, hangs or answers nonsense costs only that compile (reported as its
// error); the next compile starts a new helper. Helpers are kept for reuse,
// one per concurrent caller. Thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx/ShaderCompiler.h"

namespace Platform::D3DX {

// Same contract as CompileShader. A helper failure gives false with one
// message line "error: shader compiler helper ...".
bool CompileShaderIsolated(const char* source, size_t length, const ShaderMacro* macros, const char* entry,
                           const char* profile, std::vector<uint32_t>& byteCode, std::string& messages);

// A number that changes whenever the compiler would produce different code
// (glslang, SPIRV-Tools and this layer's own revision).
uint32_t GetCompilerVersion();

// Where the helper program is: CORVANE_SHADER_COMPILER, else the path set
// here, else next to the running program, else the build's own copy.
void SetCompilerHelperPath(const char* path);  // null or "" restores the search
std::string GetCompilerHelperPath();

// Seconds a helper may take for one compile before it is ended.
void SetCompilerHelperTimeout(uint32_t seconds);

// While set, or while a quit signal is pending, compiles waiting for a
// helper's answer end at once without code (their helpers are ended), and so
// do new ones: the program is ending, and the helpers would take the CPU its
// shut-down needs.
void CancelIsolatedCompiles(bool cancel);
bool IsolatedCompilesCancelled();
// Helpers started since the program began (for tests).
uint32_t GetCompilerHelperStarts();
// Starts helpers until count of them wait idle, so that the first compiles
// do not wait for a helper to start; each compiles a small vertex and pixel
// shader first, on its own time. Returns how many it started.
uint32_t StartCompilerHelpersAhead(uint32_t count);
// Ends the idle helpers (they exit on end of input).
void StopCompilerHelpers();

// The helper's side: serves requests from fd in until it ends. Returns the
// exit status. warm: compiles a small shader of each stage first.
int RunCompilerHelper(int in, int out, bool warm = false);

// The argument that asks a helper to warm up before it serves.
inline constexpr const char* kHelperWarmArgument = "--warm";

}  // namespace Platform::D3DX
