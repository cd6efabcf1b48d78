// The Lua prelude of the object binding (its metatables), carried inside the
// program as a "PCMP" block.
#pragma once
#include <cstddef>
#include <string>

namespace Corvane {

// The prelude's text; false when the block does not decode.
bool GetScriptPrelude(std::string& text);
// The packed block itself.
const unsigned char* GetScriptPreludeBlock(size_t& size);

}  // namespace Corvane
