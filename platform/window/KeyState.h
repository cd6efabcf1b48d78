// Key state kept from the key messages the window delivered (internal to the
// window layer): synthetic and posted key messages count as well as real ones.
#pragma once
#include <cstdint>

namespace Platform {

void SetMessageKeyState(uint8_t virtualKey, bool down);
void ClearMessageKeyState();

}  // namespace Platform
