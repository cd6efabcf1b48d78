// The shader compiler helper: compiles the requests the engine writes to its
// standard input and answers on its standard output (see CompilerProcess.h).
#include <cstring>

#include "platform/d3dx/CompilerProcess.h"

int main(int argc, char** argv) {
  const bool warm = argc > 1 && std::strcmp(argv[1], Platform::D3DX::kHelperWarmArgument) == 0;
  return Platform::D3DX::RunCompilerHelper(0, 1, warm);
}
