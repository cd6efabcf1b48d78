/*
 * Packs and unpacks zlib streams in two framings: a block, whose header holds a magic, both sizes
 * and a byte order word, and a compressed file, which has just the uncompressed size in four bytes
 * before the stream. Both writers go through Deflate, which leaves room in front for the header
 * they fill in afterwards. The readers check the announced sizes before they inflate, and accept a
 * stream only if it yields exactly the announced number of bytes.
 */
#include "engine/resources/filesystem/Compression.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/DataPath.h"

namespace Corvane {

namespace {

// Put together byte by byte, so neither the alignment of p nor the host's byte order matters: 10
// 27 00 00 gives 0x2710, which is 10000.
uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Reverses the four bytes: 0x12345678 becomes 0x78563412.
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24);
}

// Deflate cannot expand data by more than about 1032 to 1; a size beyond this
// bound is a lie about the stream that follows.
uint64_t MaxInflatedSize(uint64_t compressed) { return compressed * 1032u + 1024u; }

// Sizes are in host order once ParseBlock has filled them in. pStream points into the caller's
// block, so that block must outlive the header.
struct BlockHeader {
  uint32_t uUncompressed = 0;
  uint32_t uCompressed = 0;
  const uint8_t* pStream = nullptr;
};

// Checks the magic and that the announced stream lies inside the block.
bool ParseBlock(const uint8_t* block, size_t blockSize, BlockHeader& header, const char* infoSite) {
  // The length is tested first so that memcmp never reads past a short block. Both magics are
  // treated alike; anything else is logged as information, not as an error.
  if (blockSize < 4 || (std::memcmp(block, "PCMP", 4) != 0 && std::memcmp(block, "PMCP", 4) != 0)) {
    CV_LOG(LOG_INFO, infoSite, "%s", "Invalid block");
    return false;
  }
  // Guards the reads at offsets 4, 8 and 12, and keeps the subtraction below from wrapping.
  if (blockSize < BLOCK_HEADER_SIZE) {
    CV_LOG(LOG_ERROR, "Corvane::UncompressBlock(64)->ERROR: %s", "Block header truncated (%zu bytes)", blockSize);
    return false;
  }
  header.uUncompressed = ReadLE32(block + 4);
  header.uCompressed = ReadLE32(block + 8);
  // A nonzero fourth word means the sizes were stored in the other byte order. Bytes 00 00 01 00
  // read as 0x00010000 and swap to 0x00000100, so 256.
  if (ReadLE32(block + 12) != 0) {
    header.uUncompressed = Swap32(header.uUncompressed);
    header.uCompressed = Swap32(header.uCompressed);
  }
  header.pStream = block + BLOCK_HEADER_SIZE;
  // Bytes left over after the stream are accepted; just a stream longer than the block is refused.
  if (header.uCompressed > blockSize - BLOCK_HEADER_SIZE) {
    CV_LOG(LOG_ERROR, "Corvane::UncompressBlock(77)->ERROR: %s",
           "Block truncated: %u compressed bytes announced, %zu present", header.uCompressed,
           blockSize - BLOCK_HEADER_SIZE);
    return false;
  }
  return true;
}

// The destination must hold uUncompressed bytes. On failure it may already be partly written.
bool Inflate(const BlockHeader& header, uint8_t* destination) {
  uLongf produced = header.uUncompressed;
  const int rc = ::uncompress(destination, &produced, header.pStream, header.uCompressed);
  // zlib takes produced as the capacity and returns the length written, so a stream that ends
  // properly but too early is caught by the second test.
  if (rc != Z_OK || produced != header.uUncompressed) {
    CV_LOG(LOG_ERROR, "Corvane::UncompressBlock(88)->ERROR: %s", "Corrupt block: zlib %d, %lu of %u bytes", rc,
           static_cast<unsigned long>(produced), header.uUncompressed);
    return false;
  }
  return true;
}

// Replaces out with offset unwritten header bytes followed by the stream. Sizes beyond 32 bits are
// refused because both framings store the size in four bytes. Arguments refused here leave out as
// it was, while a zlib failure empties it.
bool Deflate(const void* data, size_t size, int level, std::vector<uint8_t>& out, size_t offset) {
  if (size > std::numeric_limits<uint32_t>::max() || (size > 0 && !data)) return false;
  uLongf bound = ::compressBound(static_cast<uLong>(size));
  out.resize(offset + bound);
  // Gives zlib a valid pointer for empty input, where data may be null.
  static const uint8_t s_Empty = 0;
  const int rc = ::compress2(out.data() + offset, &bound, size ? static_cast<const Bytef*>(data) : &s_Empty,
                             static_cast<uLong>(size), level);
  if (rc != Z_OK) {
    CV_LOG(LOG_ERROR, "Corvane::CompressBlock(103)->ERROR: %s", "zlib compression failed (%d, level %d)", rc, level);
    out.clear();
    return false;
  }
  // compressBound gave the worst case; bound now holds the real length, so the unused tail is cut
  // off.
  out.resize(offset + bound);
  return true;
}

}  // namespace

// Inflates into the caller's buffer, which may be larger than needed; the number of bytes written
// is not reported. No ratio check is needed here, since nothing is allocated from the announced
// size.
bool UncompressBlock(const void* block, size_t blockSize, void* destination, size_t destinationSize) {
  if (!block) return false;
  BlockHeader header;
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  if (!ParseBlock(bytes, blockSize, header, "Corvane::UncompressBlock(88)->Info: %s")) return false;
  if (!destination || header.uUncompressed > destinationSize) {
    CV_LOG(LOG_ERROR, "Corvane::UncompressBlock(120)->ERROR: %s", "Block needs %u bytes, the buffer holds %zu",
           header.uUncompressed, destination ? destinationSize : size_t(0));
    return false;
  }
  return Inflate(header, static_cast<uint8_t*>(destination));
}

// Allocates the result with malloc, and the caller releases it with free. The outputs are cleared
// first, so every failure leaves a null pointer and size 0; outSize may be null, out may not.
bool UncompressBlock(const void* block, size_t blockSize, uint8_t** out, uint32_t* outSize) {
  if (out) *out = nullptr;
  if (outSize) *outSize = 0;
  if (!block || !out) return false;
  BlockHeader header;
  const uint8_t* bytes = static_cast<const uint8_t*>(block);
  if (!ParseBlock(bytes, blockSize, header, "Corvane::UncompressBlock(57)->Info: %s")) return false;
  // Tested before the allocation, so a false size cannot claim memory: 10 compressed bytes allow
  // at most 10 * 1032 + 1024 = 11344.
  if (header.uUncompressed > MaxInflatedSize(header.uCompressed)) {
    CV_LOG(LOG_ERROR, "Corvane::UncompressBlock(139)->ERROR: %s",
           "Block announces %u bytes, more than %u compressed bytes can hold", header.uUncompressed,
           header.uCompressed);
    return false;
  }
  // malloc(0) may return null, which would be taken for a lack of memory, so an empty block asks
  // for one byte.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(header.uUncompressed ? header.uUncompressed : 1));
  if (!buffer) {
    CV_LOG(LOG_ERROR, "Corvane::UncompressBlock(145)->ERROR: %s", "Out of memory (%u bytes)", header.uUncompressed);
    return false;
  }
  if (!Inflate(header, buffer)) {
    std::free(buffer);
    return false;
  }
  *out = buffer;
  if (outSize) *outSize = header.uUncompressed;
  return true;
}

bool CompressBlock(const void* data, size_t size, std::vector<uint8_t>& block, int level) {
  // The header is written after this call because the compressed size is known only then.
  if (!Deflate(data, size, level, block, BLOCK_HEADER_SIZE)) return false;
  std::memcpy(block.data(), "PCMP", 4);
  WriteLE32(block.data() + 4, static_cast<uint32_t>(size));
  WriteLE32(block.data() + 8, static_cast<uint32_t>(block.size() - BLOCK_HEADER_SIZE));
  // Zero tells ParseBlock to take the sizes without swapping.
  WriteLE32(block.data() + 12, 0);
  return true;
}

// Size 10000 is stored as 10 27 00 00, with the stream from offset 4.
bool EncodeCompressedFile(const void* data, size_t size, int level, std::vector<uint8_t>& out) {
  if (!Deflate(data, size, level, out, 4)) return false;
  WriteLE32(out.data(), static_cast<uint32_t>(size));
  return true;
}

// Ownership of the buffer and clearing of the outputs are as in the allocating UncompressBlock.
// The label serves the log messages alone and may be null.
bool DecodeCompressedFile(const uint8_t* data, size_t size, uint8_t** out, uint32_t* outSize, const char* label) {
  if (out) *out = nullptr;
  if (outSize) *outSize = 0;
  if (!out) return false;
  const std::string name = PrintableName(label ? label : "");
  if (!data || size < 4) {
    CV_LOG(LOG_ERROR, "Corvane::File::OpenCompressed(185)->ERROR: %s", "Compressed file '%s' is truncated (%zu bytes)",
           name.c_str(), data ? size : size_t(0));
    return false;
  }
  const uint32_t expected = ReadLE32(data);
  const uint64_t streamSize = size - 4;
  // An announced size of zero returns false without a buffer, although it is logged as
  // information.
  if (expected == 0) {
    CV_LOG(LOG_INFO, "Corvane::File::OpenCompressed(192)->Info: %s", "Compressed file '%s' is empty", name.c_str());
    return false;
  }
  // The second test matters where uLong has 32 bits, as on Windows: the cast below would cut a
  // longer stream short.
  if (expected > MaxInflatedSize(streamSize) || streamSize > std::numeric_limits<uLong>::max()) {
    CV_LOG(LOG_ERROR, "Corvane::File::OpenCompressed(196)->ERROR: %s",
           "Compressed file '%s' announces %u bytes, more than its %llu compressed bytes can hold", name.c_str(),
           expected, static_cast<unsigned long long>(streamSize));
    return false;
  }
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(expected));
  if (!buffer) {
    CV_LOG(LOG_ERROR, "Corvane::File::OpenCompressed(203)->ERROR: %s", "Out of memory for '%s' (%u bytes)",
           name.c_str(), expected);
    return false;
  }
  uLongf produced = expected;
  const int rc = ::uncompress(buffer, &produced, data + 4, static_cast<uLong>(streamSize));
  if (rc != Z_OK || produced != expected) {
    CV_LOG(LOG_ERROR, "Corvane::File::OpenCompressed(210)->ERROR: %s",
           "Compressed file '%s' is corrupt: zlib %d, %lu of %u bytes", name.c_str(), rc,
           static_cast<unsigned long>(produced), expected);
    std::free(buffer);
    return false;
  }
  *out = buffer;
  // The outputs are set only once the whole stream has been verified; until then the buffer is
  // freed here on failure.
  if (outSize) *outSize = expected;
  return true;
}

}  // namespace Corvane
