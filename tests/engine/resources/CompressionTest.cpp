/*
 * Exercises the two compressed formats: memory blocks with a magic, two sizes and a byte-order
 * flag, and files made of a four-byte size followed by a zlib stream. The block tests build one
 * good block from a shared text, then patch single header fields or stream bytes and pass the
 * result to both UncompressBlock overloads, one filling a caller's buffer and one allocating. The
 * file tests go through a file system rooted in a test folder, where sources are put in place
 * before it is started. Failures are judged by return value, by outputs being reset and by the
 * captured log lines.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/resources/filesystem/Compression.h"
#include "tests/engine/resources/ResourcesFixture.h"

using namespace Corvane;
using CorvaneTest::FileSystemFixture;
using CorvaneTest::PathExists;
using CorvaneTest::ReadBytes;
using Test::ScopedLogCapture;

namespace {

// Overwrites four existing bytes, lowest byte first: 0x01020304 is stored as 04 03 02 01. The
// vector is not grown, so at + 4 must not exceed its size.
void PutLE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Same contract as PutLE with the highest byte first: 0x01020304 is stored as 01 02 03 04.
void PutBE(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed compression
// is therefore recorded, and the caller carries on with whatever the block holds.
std::vector<uint8_t> MakeBlock(const std::string& text) {
  std::vector<uint8_t> block;
  EXPECT_TRUE(CompressBlock(text.data(), text.size(), block, 9));
  return block;
}

// A string with a terminator, as the program's built-in texts are stored.
const std::string kText = std::string("function prelude() return 42 end -- built-in text\n") + '\0';

TEST(CompressedBlock, RoundTripThroughBothDecoders) {
  const std::vector<uint8_t> block = MakeBlock(kText);
  ASSERT_GE(block.size(), BLOCK_HEADER_SIZE);
  EXPECT_EQ(std::memcmp(block.data(), "PCMP", 4), 0);
  std::vector<char> out(kText.size());
  ASSERT_TRUE(UncompressBlock(block.data(), block.size(), out.data(), out.size()));
  EXPECT_EQ(std::string(out.data(), out.size()), kText);
  // The allocating overload hands its buffer to the caller, who releases it with std::free. It
  // must not be released with delete[].
  uint8_t* alloc = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(UncompressBlock(block.data(), block.size(), &alloc, &size));
  ASSERT_EQ(size, kText.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(alloc), size), kText);
  EXPECT_STREQ(reinterpret_cast<char*>(alloc), kText.c_str()) << "usable as a terminated string";
  std::free(alloc);
}

TEST(CompressedBlock, ByteOrderFollowsTheFlagNotTheMagic) {
  const std::vector<uint8_t> little = MakeBlock(kText);
  const uint32_t usize = static_cast<uint32_t>(kText.size());
  // The stream follows the header directly and runs to the end of the block, so the compressed
  // size is the block size less the header.
  const uint32_t csize = static_cast<uint32_t>(little.size() - BLOCK_HEADER_SIZE);
  // "PMCP" with a flag: both sizes stored byte-swapped.
  std::vector<uint8_t> swapped = little;
  std::memcpy(swapped.data(), "PMCP", 4);
  PutBE(swapped, 4, usize);
  PutBE(swapped, 8, csize);
  // The flag itself is written little-endian, although both sizes before it are now big-endian.
  PutLE(swapped, 12, 1);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(UncompressBlock(swapped.data(), swapped.size(), &out, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), kText);
  std::free(out);
  // "PMCP" with the flag 0: read little-endian.
  std::vector<uint8_t> flagZero = little;
  // Nothing but the magic changes here. The sizes stay as CompressBlock wrote them, so getting
  // usize back shows that the magic alone does not switch the byte order.
  std::memcpy(flagZero.data(), "PMCP", 4);
  ASSERT_TRUE(UncompressBlock(flagZero.data(), flagZero.size(), &out, &size));
  EXPECT_EQ(size, usize);
  std::free(out);
}

// Separates two quiet failures: a block with a foreign magic leaves one line at info level per
// call, while a null block leaves no line.
TEST(CompressedBlock, WrongMagicIsAnInvalidBlockAndNullIsSilent) {
  std::vector<uint8_t> block = MakeBlock(kText);
  std::memcpy(block.data(), "PCMQ", 4);
  std::vector<char> out(kText.size());
  Corvane::Test::ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  EXPECT_FALSE(UncompressBlock(block.data(), block.size(), out.data(), out.size()));
  // A non-null marker, so that finding nullptr afterwards proves the call wrote the output even
  // though it failed.
  uint8_t* alloc = reinterpret_cast<uint8_t*>(1);
  EXPECT_FALSE(UncompressBlock(block.data(), block.size(), &alloc));
  EXPECT_EQ(alloc, nullptr) << "nothing is allocated";
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // The texts are compared whole, including the number in parentheses, which tells the buffer
  // overload (88) from the allocating one (57). A change to either number in the logged text
  // breaks this test.
  EXPECT_EQ(texts[0], "Corvane::UncompressBlock(88)->Info: Invalid block");
  EXPECT_EQ(texts[1], "Corvane::UncompressBlock(57)->Info: Invalid block");
  EXPECT_EQ(log.Lines()[0].iLevel, LOG_INFO);
  // Emptied so that the final count covers the two null calls alone.
  log.Clear();
  EXPECT_FALSE(UncompressBlock(nullptr, 100, out.data(), out.size()));
  EXPECT_FALSE(UncompressBlock(nullptr, 100, &alloc));
  EXPECT_EQ(log.Count(), 0u);
}

// One damaged block. The label is printed with each failed expectation, since the loop over the
// cases would otherwise not tell which one broke.
struct BadBlock {
  const char* szWhat;
  std::vector<uint8_t> aBytes;
};

TEST(CompressedBlock, HeadersThatDoNotFitTheDataFailWithAnError) {
  const std::vector<uint8_t> good = MakeBlock(kText);
  const uint32_t usize = static_cast<uint32_t>(kText.size());
  const uint32_t csize = static_cast<uint32_t>(good.size() - BLOCK_HEADER_SIZE);
  std::vector<BadBlock> cases;
  // Ten bytes hold the magic, the uncompressed size and just two of the four bytes of the
  // compressed size.
  cases.push_back({"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
  cases.push_back({"stream cut short", std::vector<uint8_t>(good.begin(), good.end() - 5)});
  // Each patched case starts again from the good block, so it carries one kind of damage and a
  // failure can be traced to it.
  std::vector<uint8_t> b = good;
  PutLE(b, 8, csize + 100);
  cases.push_back({"compressed size beyond the data", b});
  b = good;
  // kText has 51 bytes with its terminator, so the header now claims 58 while the intact stream
  // yields 51. The understated case below claims 44.
  PutLE(b, 4, usize + 7);
  cases.push_back({"uncompressed size overstated", b});
  b = good;
  PutLE(b, 4, usize - 7);
  cases.push_back({"uncompressed size understated", b});
  b = good;
  PutLE(b, 4, 0xfffffff0u);
  cases.push_back({"uncompressed size absurd", b});
  b = good;
  // Bits are flipped inside the stream while the header stays intact. The sizes still agree with
  // the data, so the damage can only show while decoding.
  b[BLOCK_HEADER_SIZE + 5] ^= 0x5a;
  b[BLOCK_HEADER_SIZE + 9] ^= 0xa5;
  cases.push_back({"stream corrupt", b});
  for (const BadBlock& c : cases) {
    ScopedLogCapture log;
    // Both outputs start with values a failed call must replace: the pointer has to become null
    // and the size 0.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    EXPECT_FALSE(UncompressBlock(c.aBytes.data(), c.aBytes.size(), &out, &size)) << c.szWhat;
    EXPECT_EQ(out, nullptr) << c.szWhat;
    EXPECT_EQ(size, 0u) << c.szWhat;
    // With 67 bytes the buffer has room even for the overstated size of 58, so that case cannot
    // fail merely because the buffer is too small.
    std::vector<char> buffer(kText.size() + 16);
    EXPECT_FALSE(UncompressBlock(c.aBytes.data(), c.aBytes.size(), buffer.data(), buffer.size())) << c.szWhat;
    // Each overload must log an error of its own. The capture is created inside the loop, so lines
    // of an earlier case do not count.
    EXPECT_GE(log.CountContaining("->ERROR: ", LOG_ERROR), 2u) << c.szWhat;
  }
}

TEST(CompressedBlock, ABufferTooSmallIsRefused) {
  const std::vector<uint8_t> good = MakeBlock(kText);
  // One byte short of the 51 needed. The fill character shows whether the last byte was touched.
  std::vector<char> small(kText.size() - 1, 'x');
  ScopedLogCapture log;
  EXPECT_FALSE(UncompressBlock(good.data(), good.size(), small.data(), small.size()));
  EXPECT_TRUE(log.Contains("the buffer holds", LOG_ERROR));
  EXPECT_EQ(small.back(), 'x') << "nothing written";
}

// Decodes the stream with zlib's own uncompress instead of the engine's reader, so an encoder and
// decoder that share the same mistake would not pass.
TEST(CompressedFileFormat, SizePrefixThenAZlibStream) {
  std::vector<uint8_t> encoded;
  ASSERT_TRUE(EncodeCompressedFile(kText.data(), kText.size(), 6, encoded));
  ASSERT_GT(encoded.size(), 4u);
  EXPECT_EQ(encoded[0] | (encoded[1] << 8) | (encoded[2] << 16) | (encoded[3] << 24), static_cast<int>(kText.size()));
  std::vector<uint8_t> plain(kText.size());
  // In and out: zlib reads the buffer's capacity from it and stores the decoded length there.
  uLongf n = plain.size();
  ASSERT_EQ(::uncompress(plain.data(), &n, encoded.data() + 4, encoded.size() - 4), Z_OK);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kText);
}

class CompressedFileTest : public FileSystemFixture {};

TEST_F(CompressedFileTest, CompressFileThenOpenCompressedGivesTheSourceBack) {
  // The run of 3000 equal characters compresses to very little, which helps the packed file come
  // out smaller than its source.
  const std::string source = CorvaneTest::NoisyText(5000, 7) + std::string(3000, 'z');
  Put("source.txt", source);
  Start();
  ASSERT_TRUE(m_pFs->CompressFile("Source.txt", "packed.bin", 9));
  const std::string raw = ReadBytes(Root("packed.bin"));
  ASSERT_GT(raw.size(), 4u);
  EXPECT_LT(raw.size(), source.size());
  // A stream is asked for, yet the result must be a file held in memory. The name lookup above
  // also has to accept "Source.txt" for a file put as "source.txt".
  File* f = m_pFs->OpenCompressed("packed.bin", File::FLAG_STREAM);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetDataSize(), source.size());
  EXPECT_EQ(f->GetText(), source);
  EXPECT_FALSE(f->IsStream()) << "always whole in memory";
  f->Delete();
  ASSERT_TRUE(m_pFs->WriteCompressed(source.data(), static_cast<uint32_t>(source.size()), "direct.bin", 1));
  f = m_pFs->OpenCompressed("direct.bin", 0);
  EXPECT_EQ(f->GetText(), source);
  f->Delete();
}

TEST_F(CompressedFileTest, AMissingSourceFailsInsteadOfWritingAnEmptyFile) {
  Start();
  ScopedLogCapture log;
  EXPECT_FALSE(m_pFs->CompressFile("missing.txt", "out.bin", 9));
  EXPECT_TRUE(log.Contains("Cannot read source file 'missing.txt'", LOG_ERROR));
  // A failed read of the source must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(PathExists(Root("out.bin")));
}

// Empty content still yields a zero size prefix and a non-empty stream behind it. Once opened, it
// has size 0 and null data, just like a file that failed to open.
TEST_F(CompressedFileTest, EmptyContentOpensAsNotOpened) {
  Put("empty.txt", "");
  Start();
  ASSERT_TRUE(m_pFs->CompressFile("empty.txt", "empty.bin", 9));
  const std::string raw = ReadBytes(Root("empty.bin"));
  ASSERT_GT(raw.size(), 4u);
  EXPECT_EQ(raw.substr(0, 4), std::string(4, '\0'));
  File* f = m_pFs->OpenCompressed("empty.bin", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetDataSize(), 0u);
  EXPECT_EQ(f->GetData(), nullptr);
  f->Delete();
}

TEST_F(CompressedFileTest, AnOutputThatCannotBeCreatedIsReported) {
  Put("source.txt", "abc");
  Start();
  ScopedLogCapture log;
  EXPECT_FALSE(m_pFs->CompressFile("source.txt", "nofolder/out.bin", 9));
  EXPECT_FALSE(m_pFs->WriteCompressed("abc", 3, "nofolder/out.bin", 9));
  const std::string expected = "ERROR: cannot open output file '" + Root("nofolder/out.bin") + "' for writting.";
  // Both entry points must report the failure with the full path, hence two matches. The missing
  // folder is not created for them.
  EXPECT_EQ(log.CountContaining(expected, LOG_ERROR), 2u);
  EXPECT_FALSE(PathExists(Root("nofolder")));
}

TEST_F(CompressedFileTest, TruncatedLyingAndCorruptFilesFailWithAnError) {
  std::vector<uint8_t> good;
  const std::string text = CorvaneTest::NoisyText(2000, 3);
  ASSERT_TRUE(EncodeCompressedFile(text.data(), text.size(), 9, good));
  struct Case {
    const char* szName;
    std::string sBytes;
    const char* szError;
  };
  std::string lyingHigh(good.begin(), good.end());
  // Shifts the lowest byte of the size prefix by one, so the claimed size disagrees with what the
  // untouched stream yields.
  lyingHigh[0] = static_cast<char>(lyingHigh[0] + 1);
  std::string lyingLow(good.begin(), good.end());
  lyingLow[0] = static_cast<char>(lyingLow[0] - 1);
  std::string absurd(good.begin(), good.end());
  // Byte 3 is the top byte of the prefix, which lifts the claimed size to at least 0x7f000000, or
  // 2130706432 bytes. The expected message differs from the corrupt ones.
  absurd[3] = static_cast<char>(0x7f);
  std::string corrupt(good.begin(), good.end());
  corrupt[20] ^= 0x33;
  // The two bytes of "short.bin" do not even fill the four-byte prefix. "cut.bin" keeps its prefix
  // and loses half of the file, so it is reported as corrupt instead of truncated.
  const Case cases[] = {
      {"short.bin", "ab", "is truncated (2 bytes)"},
      {"cut.bin", std::string(good.begin(), good.begin() + good.size() / 2), "is corrupt"},
      {"high.bin", lyingHigh, "is corrupt"},
      {"low.bin", lyingLow, "is corrupt"},
      {"absurd.bin", absurd, "more than its"},
      {"corrupt.bin", corrupt, "is corrupt"},
  };
  for (const Case& c : cases) Put(c.szName, c.sBytes);
  Start();
  for (const Case& c : cases) {
    ScopedLogCapture log;
    File* f = m_pFs->OpenCompressed(c.szName, 0);
    // A failed open still returns a File. Callers have to look at its size or data to notice the
    // failure, and must delete it either way.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetDataSize(), 0u) << c.szName;
    EXPECT_EQ(f->GetData(), nullptr) << c.szName;
    EXPECT_TRUE(log.Contains(c.szError, LOG_ERROR)) << c.szName;
    f->Delete();
  }
  ScopedLogCapture log;
  File* f = m_pFs->OpenCompressed("missing.bin", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetDataSize(), 0u);
  EXPECT_TRUE(log.Contains("Info: File not found: missing.bin", LOG_INFO));
  f->Delete();
}

// The archive is written to the root before Start, and the entry is then found under a name with
// different letter case. The compressed format is decoded on top of the archive's own storage.
TEST_F(CompressedFileTest, ACompressedFileInAnArchiveOpens) {
  std::vector<uint8_t> encoded;
  const std::string text = "archived compressed text";
  ASSERT_TRUE(EncodeCompressedFile(text.data(), text.size(), 9, encoded));
  const std::string entry(encoded.begin(), encoded.end());
  ASSERT_TRUE(CorvaneTest::MakeZip(Root("data.pak"), {{"blobs/text.bin", entry}}));
  Start();
  File* f = m_pFs->OpenCompressed("Blobs/Text.bin", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetText(), text);
  f->Delete();
}

}  // namespace
