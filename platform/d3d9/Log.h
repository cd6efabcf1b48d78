// Message output of the layer (see SetLogCallback in D3D9.h).
#pragma once
#include "platform/d3d9/D3D9.h"

namespace Platform::D3D9 {

void LogMessage(D3D9LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Platform::D3D9
