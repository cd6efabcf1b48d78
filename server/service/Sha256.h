// SHA-256 of a byte string: the service keeps only this digest of each
// player's secret.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace Service {

std::array<uint8_t, 32> Sha256(const uint8_t* data, size_t size);

}  // namespace Service
