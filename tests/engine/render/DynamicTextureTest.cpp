// Dynamic textures without a device: the working image follows the
// description, whole pictures are copied or pasted scaled, and changes are
// committed by the per-frame update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/Variant.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/NodeTest.h"
#include "engine/render/TextureImage.h"

namespace {

using namespace Corvane;

class DynamicTextureTest : public CorvaneTest::NodeTest {};

// The first UpdateImage reaches a texture that has no description, so the working image takes over
// the picture's own size and format, 64 by 32 in RGBA. The second comes after SetDescription and
// has to fit the described 512 by 512 instead.
TEST_F(DynamicTextureTest, TakesTheFirstPictureThenPastesScaled) {
  DynamicTexture* texture = new DynamicTexture();
  TextureImage first;
  first.Create(64, 32, 1, TF_RGBA, TK_2D, 1);
  texture->UpdateImage(&first);
  ASSERT_NE(nullptr, texture->GetWorkingImage());
  EXPECT_EQ(64u, texture->GetWidth());
  EXPECT_EQ(32u, texture->GetHeight());
  EXPECT_EQ(TF_RGBA, texture->GetWorkingImage()->GetFormat());

  texture->SetDescription(512, 512, 1);
  TextureImage picture;
  // This picture differs from the working image in both size and channel order, so one paste has
  // to scale by two and reorder the bytes.
  picture.Create(256, 256, 1, TF_BGRA, TK_2D, 1);
  // Row 255, column 255 at four bytes a texel is offset 262140, the last texel of the picture. Its
  // four bytes all differ, so any two channels swapped would show.
  uint8_t* last = picture.GetData() + (255 * 256 + 255) * 4;
  last[0] = 10, last[1] = 20, last[2] = 30, last[3] = 40;
  texture->UpdateImage(&picture);
  TextureImage* work = texture->GetWorkingImage();
  ASSERT_EQ(512u, work->GetWidth());
  // The matching last texel of the 512 by 512 image lies at (511 * 512 + 511) * 4 = 1048572. It
  // must hold the source texel's values unmixed: 10, 20, 30, 40 in B, G, R, A arrive as 30, 20,
  // 10, 40.
  const uint8_t* corner = work->GetData() + (511 * 512 + 511) * 4;
  EXPECT_EQ(30, corner[0]) << "B, G, R, A pasted into R, G, B, A";
  EXPECT_EQ(20, corner[1]);
  EXPECT_EQ(10, corner[2]);
  EXPECT_EQ(40, corner[3]);
  EXPECT_FALSE(texture->IsChanged()) << "a whole picture commits at once";

  TextureImage patch;
  patch.Create(2, 2, 1, TF_RGBA, TK_2D, 1);
  texture->UpdateRect(&patch, 10, 10);
  EXPECT_TRUE(texture->IsChanged());
  // Nothing here writes the patch's texels, so the 0xFF expected at texel (10, 10) is the value a
  // created image starts with.
  EXPECT_EQ(0xFF, work->GetData()[(10 * 512 + 10) * 4]);
  texture->Update();
  EXPECT_FALSE(texture->IsChanged()) << "the frame's update commits";
  texture->Delete();
}

// Whole pictures given by trading buffers: the working image takes the given
// one as it stands and hands its own back; another size is refused.
TEST_F(DynamicTextureTest, TradesTheWorkingImagesTexelsForAGivenBuffer) {
  DynamicTexture* texture = new DynamicTexture();
  texture->SetDescription(16, 8, 1);
  texture->EnsureImage();
  TextureImage* work = texture->GetWorkingImage();
  ASSERT_NE(nullptr, work);
  const size_t bytes = work->GetDataSize();
  ASSERT_EQ(size_t(16 * 8 * 4), bytes);
  // Only the address is kept, to recognise the buffer again when the exchange hands it back.
  const uint8_t* own = work->GetData();
  std::unique_ptr<uint8_t[]> pixels = std::make_unique<uint8_t[]>(bytes);
  // The pattern wraps at 256: the last byte, index 511, becomes 3577 mod 256 = 249.
  for (size_t i = 0; i < bytes; ++i) pixels[i] = uint8_t(i * 7);
  const uint8_t* given = pixels.get();
  // The pointer is passed by reference and swapped: afterwards the image owns the given texels and
  // this test owns the image's former buffer.
  ASSERT_TRUE(texture->ExchangePixels(pixels, bytes));
  EXPECT_EQ(texture->GetWorkingImage(), work) << "the same image";
  EXPECT_EQ(work->GetData(), given) << "its texels are the given buffer";
  EXPECT_EQ(pixels.get(), own) << "its own buffer came back";
  EXPECT_EQ(work->GetData()[bytes - 1], uint8_t((bytes - 1) * 7));
  EXPECT_EQ(16u, work->GetWidth());
  EXPECT_EQ(8u, work->GetHeight());
  struct Refusal {
    const char* name;
    size_t size;
    bool empty;
  };
  // The size must match exactly: 511 and 1024 bytes are refused against 512, and the right size is
  // refused too when there is no buffer behind it.
  for (const Refusal& r : {Refusal{"smaller", bytes - 1, false}, Refusal{"larger", bytes * 2, false},
                           Refusal{"no buffer", bytes, true}}) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<uint8_t[]> other = r.empty ? nullptr : std::make_unique<uint8_t[]>(r.size);
    const uint8_t* before = other.get();
    EXPECT_FALSE(texture->ExchangePixels(other, r.size));
    EXPECT_EQ(other.get(), before);
    // After each refusal the image still holds the buffer from the successful exchange, and the
    // caller still holds its own.
    EXPECT_EQ(work->GetData(), given);
  }
  texture->Delete();
}

// Texels written in place: the working image is made to fit first, a write
// of the working image's size is committed, anything else changes nothing.
TEST_F(DynamicTextureTest, WritesTheWorkingImagesTexelsInPlace) {
  constexpr size_t kBytes = 16 * 8 * 4;
  struct Case {
    const char* name;
    uint32_t width, height;  // the description (0: none)
    size_t size;             // the size the writer asks for
    bool writerAgrees;       // what the writer returns
    bool written;
  };
  const Case cases[] = {
      {"the working image's size", 16, 8, kBytes, true, true},
      {"smaller", 16, 8, kBytes - 4, true, false},
      {"larger", 16, 8, kBytes * 2, true, false},
      {"the writer gives up", 16, 8, kBytes, false, false},
      {"no description", 0, 0, kBytes, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynamicTexture* texture = new DynamicTexture();
    texture->SetDescription(c.width, c.height, c.width ? 1 : 0);
    size_t calls = 0;
    // The writer fills as many bytes as it asked for, so calling it for the case of twice the size
    // would run past the image. The call counter proves that it is not called then.
    const bool written = texture->WritePixels(c.size, [&](uint8_t* texels) {
      ++calls;
      std::memset(texels, 0x5A, c.size);
      return c.writerAgrees;
    });
    EXPECT_EQ(c.written, written);
    TextureImage* work = texture->GetWorkingImage();
    if (c.width) {
      ASSERT_NE(nullptr, work) << "made on first use";
      EXPECT_EQ(c.width, work->GetWidth());
      EXPECT_EQ(c.height, work->GetHeight());
      // The writer that gives up is still called once, since its size fits; only its return value
      // makes the write fail.
      EXPECT_EQ(c.size == kBytes ? 1u : 0u, calls) << "the writer has only texels of the size it asked for";
    } else {
      EXPECT_EQ(nullptr, work);
      EXPECT_EQ(0u, calls);
    }
    EXPECT_FALSE(texture->IsChanged());
    if (written) {
      EXPECT_TRUE(std::all_of(work->GetData(), work->GetData() + kBytes, [](uint8_t b) { return b == 0x5A; }));
      // A pending change is committed by the write, not only by the next update.
      TextureImage patch;
      patch.Create(2, 2, 1, TF_RGBA, TK_2D, 1);
      texture->UpdateRect(&patch, 0, 0);
      ASSERT_TRUE(texture->IsChanged());
      // This writer touches no texel, yet its agreement alone is enough to commit the pending
      // patch.
      EXPECT_TRUE(texture->WritePixels(kBytes, [](uint8_t*) { return true; }));
      EXPECT_FALSE(texture->IsChanged());
      EXPECT_FALSE(texture->WritePixels(kBytes, nullptr)) << "no writer";
    }
    texture->Delete();
  }
}

// The order of the calls matters: the name sets addressing to 3 first, so the number 9 that
// follows can be seen to leave the earlier setting standing.
TEST_F(DynamicTextureTest, SamplerSettingsFromNamesAndNumbers) {
  DynamicTexture* texture = new DynamicTexture();
  Variant name("ClampWarp"), big(int32_t(9)), anisotropic("Anisotropic");
  texture->SetAddressingCB(&name, 0);
  EXPECT_EQ(3u, texture->GetAddressing());
  texture->SetAddressingCB(&big, 0);
  EXPECT_EQ(3u, texture->GetAddressing());
  texture->SetFilteringCB(&anisotropic, 0);
  EXPECT_EQ(4u, texture->GetFilterLevel());
  texture->Delete();
}

}  // namespace
