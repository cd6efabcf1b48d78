// The shader compiler helper: compiles the requests the engine writes to its
// standard input and answers on its standard output (see CompilerProcess.h).
#include "platform/d3dx/CompilerProcess.h"

int main() { return Platform::D3DX::RunCompilerHelper(0, 1); }
