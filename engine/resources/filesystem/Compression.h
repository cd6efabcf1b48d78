// Two small zlib formats: the self-describing "PCMP" block held in memory
// ("PCMP" or "PMCP", uncompressed size, compressed size, byte-swap flag, then a
// zlib stream from offset 16) and the compressed file (a 4-byte little-endian
// uncompressed size, then a zlib stream). Every decoder checks the sizes in the
// header against the bytes it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Corvane {

constexpr size_t BLOCK_HEADER_SIZE = 16;

// Decodes a block of blockSize bytes into destination, which holds
// destinationSize bytes. A null block gives false silently; a wrong magic logs
// "Invalid block" (Info); sizes that do not fit the data or a corrupt stream
// log an ERROR line. True only when exactly the announced size was decoded.
bool UncompressBlock(const void* block, size_t blockSize, void* destination, size_t destinationSize);
// Decodes a block into a new buffer (free it with std::free) handed out through
// out, its length through outSize when given. On failure *out is null.
bool UncompressBlock(const void* block, size_t blockSize, uint8_t** out, uint32_t* outSize = nullptr);
// Makes a little-endian block of the data at the given zlib level.
bool CompressBlock(const void* data, size_t size, std::vector<uint8_t>& block, int level = 9);

// The content of a compressed file for the data.
bool EncodeCompressedFile(const void* data, size_t size, int level, std::vector<uint8_t>& out);
// Decodes the bytes of a compressed file into a new buffer (free with std::free).
// label names the file in log lines. False, with *out null, for a truncated
// file, a size the stream cannot hold, a corrupt stream, or empty content.
bool DecodeCompressedFile(const uint8_t* data, size_t size, uint8_t** out, uint32_t* outSize, const char* label);

}  // namespace Corvane
