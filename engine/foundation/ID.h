// The id by which queries name an object (an entity's serial).
#pragma once
#include <cstdint>

namespace Corvane {

using ID = int32_t;

}  // namespace Corvane
