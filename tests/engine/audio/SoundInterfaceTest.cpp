// The sound interface on a small tree: the manager's and the sound's setters
// with their clamps, the categories (names known before the list is read),
// the gain product, LoadStream's choice of decoder and the WAV reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/audio/AudioStream.h"
#include "engine/audio/Sound.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "tools/makedemo/DemoSounds.h"

using namespace Corvane;

namespace {

// Holds only the base manager and the two decoders, so the tests exercise settings, gain and
// decoding without an audio device.
class SoundTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Resource>(m_pRoot);
    RegisterPlugin<ResourceInstance>(m_pRoot);
    RegisterPlugin<EntityResource>(m_pRoot);
    RegisterPlugin<EntityResourceInstance>(m_pRoot);
    m_pSounds = RegisterPlugin<SoundManager>(m_pRoot);
    RegisterPlugin<IAudioStreamWAV>(m_pSounds);
    RegisterPlugin<IAudioStreamOGG>(m_pSounds);
    BuildTypeMatrix();
    // The category table is static and would carry names over from an earlier test. It is emptied
    // before Init, which fills in the three built-in names, and again in TearDown.
    SoundManager::FreeCategories();
    m_pSounds->Init();
  }
  void TearDown() override {
    m_pSounds->onPreUninit();
    m_pRoot->Delete();
    SoundManager::FreeCategories();
  }
  // Gives null when the object made under this name is not a Sound, so callers assert on the
  // result first.
  Sound* MakeSound(const char* name) { return dynamic_cast<Sound*>(m_pSounds->GetOrCreate(name, "Sound")); }
  // Reads through the property system, as the tests' writes do, so a check covers the property's
  // name and element as well as the stored value.
  static float Get(Scriptable* object, const char* name, uint32_t element = 0) {
    return GetProperty(object, name, element).ToFloat();
  }

  Plugins* m_pRoot = nullptr;
  SoundManager* m_pSounds = nullptr;
};

TEST_F(SoundTree, ManagerSettersClampAndRefuse) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows share one manager and their order matters. NaN is refused and leaves the old value:
  // MainVolume still reads the 0.7 of the row before, and Volume[7], not written before, its
  // starting 1. The other rows clamp to 0..100000 for MainVolume, 0..1 for Volume and 0..1000 for
  // RolloffFactor.
  struct Case {
    const char* property;
    uint32_t element;
    float value;
    float stored;  // read back from the same property and element
  } cases[] = {
      {"MainVolume", 0, 250000.0f, 100000.0f}, {"MainVolume", 0, -4.0f, 0.0f}, {"MainVolume", 0, 0.7f, 0.7f},
      {"MainVolume", 0, nan, 0.7f},            {"Volume", 0, -0.5f, 0.0f},       {"Volume", 3, 2.0f, 1.0f},
      {"Volume", 1, 0.25f, 0.25f},             {"Volume", 1, -1.0f, 0.0f},       {"Volume", 7, nan, 1.0f},
      {"RolloffFactor", 0, -3.0f, 0.0f},       {"RolloffFactor", 0, 5000.0f, 1000.0f},
  };
  for (const Case& c : cases) {
    SetProperty(Variant(c.value), m_pSounds, c.property, c.element);
    EXPECT_FLOAT_EQ(Get(m_pSounds, c.property, c.element), c.stored) << c.property << "[" << c.element << "] " << c.value;
  }
  // Index 8 and above change nothing.
  for (int i = 0; i < SoundManager::VOLUME_COUNT; ++i) SetProperty(Variant(0.5f), m_pSounds, "Volume", i);
  // All elements hold 0.5 by now, so an index that wrapped, 8 & 7 = 0, would show up as 0.1 in
  // element 0. Only a sound's category wraps that way.
  SetProperty(Variant(0.1f), m_pSounds, "Volume", 8);
  for (int i = 0; i < SoundManager::VOLUME_COUNT; ++i) EXPECT_FLOAT_EQ(m_pSounds->GetVolume(i), 0.5f) << i;
}

TEST_F(SoundTree, CategoriesByNumberAndNameAndTheirGain) {
  // Known right after Init, before the plug-ins are bound: a list may name them.
  const char* const* names = SoundManager::GetCategoryNames();
  ASSERT_NE(names[2], nullptr);
  EXPECT_STREQ(names[0], "Sound");
  EXPECT_STREQ(names[1], "Music");
  EXPECT_STREQ(names[2], "Voice");
  // A null entry ends the list, so a reader needs no separate count.
  EXPECT_EQ(names[3], nullptr);
  Sound* sound = MakeSound("s");
  ASSERT_NE(sound, nullptr);
  // A number is stored as given, even 9, which has no name. A name is looked up with its exact
  // case, and an unknown one stores 0 instead of keeping the old value: "Nothing" comes right
  // after 9 and must still read 0.
  struct Case {
    Variant value;
    int32_t stored;
  } cases[] = {{Variant("Music"), 1}, {Variant("Voice"), 2}, {Variant(9), 9}, {Variant("Nothing"), 0},
               {Variant("music"), 0}, {Variant(1), 1}};
  for (const Case& c : cases) {
    SetProperty(c.value, sound, "Category");
    EXPECT_EQ(sound->GetCategory(), c.stored) << c.value.ToStdString();
  }
  // Category 9 takes Volume[9 & 7]; the gain multiplies every volume.
  SetProperty(Variant(9), sound, "Category");
  SetProperty(Variant(0.25f), m_pSounds, "Volume", 1);
  SetProperty(Variant(2.0f), m_pSounds, "MainVolume");
  SetProperty(Variant(0.5f), sound, "Volume");
  EXPECT_FLOAT_EQ(sound->ComputeGain(), 0.25f * 2.0f * 0.5f);
  // The argument is one more factor on the product above: 0.25 * 2 * 0.5 = 0.25, times 3 gives
  // 0.75.
  EXPECT_FLOAT_EQ(sound->ComputeGain(3.0f), 0.75f);
  // Registering again answers the same index.
  EXPECT_EQ(SoundManager::RegisterCategory("Music"), 1);
}

TEST_F(SoundTree, SoundSettersAndSpeedZeroStandsForOne) {
  Sound* sound = MakeSound("s");
  ASSERT_NE(sound, nullptr);
  // A sound's own volume may go up to 1000, whereas the manager's Volume elements stop at 1.
  SetProperty(Variant(5000.0f), sound, "Volume");
  EXPECT_FLOAT_EQ(sound->GetVolume(), 1000.0f);
  SetProperty(Variant(-1.0f), sound, "Volume");
  EXPECT_FLOAT_EQ(sound->GetVolume(), 0.0f);
  SetProperty(Variant(7), sound, "Priority");
  EXPECT_EQ(sound->GetPriority(), 7);
  SetProperty(Variant(0.0f), sound, "Speed");
  EXPECT_FLOAT_EQ(sound->GetSpeed(), 0.0f);
  // TakeSpeed does more than read: it turns a stored 0 into 1 and keeps it, so GetSpeed, which
  // gave the raw 0 a line earlier, answers 1 afterwards.
  EXPECT_FLOAT_EQ(sound->TakeSpeed(), 1.0f);
  EXPECT_FLOAT_EQ(sound->GetSpeed(), 1.0f);
  // The base plays nothing and has no length of its own.
  EXPECT_FLOAT_EQ(sound->GetLength(), 0.0f);
}

TEST_F(SoundTree, LoadStreamPicksTheDecoderByNameOrLogsTheFormat) {
  // "b.ogg.bak" is taken, so the extension may stand anywhere in the name, not just at its end.
  // All-lower and all-upper case match, but the mixed "f.Ogg" does not.
  struct Case {
    const char* name;
    const char* decoder;  // null: none takes it
  } cases[] = {{"a.ogg", "IAudioStreamOGG"},   {"b.ogg.bak", "IAudioStreamOGG"}, {"c.OGG", "IAudioStreamOGG"},
               {"d.wav", "IAudioStreamWAV"},   {"e.WAV", "IAudioStreamWAV"},     {"f.Ogg", nullptr},
               {"g.mp3", nullptr}};
  for (const Case& c : cases) {
    IAudioStream* stream = m_pSounds->LoadStream(c.name);
    if (!c.decoder) {
      EXPECT_EQ(stream, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(stream, nullptr) << c.name;
    EXPECT_STREQ(stream->GetTypeName(), c.decoder) << c.name;
    // The decoder is chosen by name alone, so a missing file still gives a stream; only its data
    // size of 0 shows that nothing was loaded.
    EXPECT_EQ(stream->GetDataSize(), 0u) << "no such file: " << c.name;
    // The stream is the caller's to delete.
    stream->Delete();
  }
}

// A RIFF WAVE image: the format chunk, optional chunks, then data.
std::vector<uint8_t> Wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                         uint32_t declaredData, bool listChunk) {
  std::vector<uint8_t> out;
  // WAVE numbers are little-endian, lowest byte first: 22050 is 0x5622 and goes out as 22 56 00
  // 00.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size stays 0 in every image, including those that must be accepted, so these cases
  // also require that Parse does not reject a file for it.
  u32(0);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  // Bytes per second, then bytes per sample frame: 16-bit mono at 22050 Hz gives 22050 * 1 * 16 /
  // 8 = 44100, and 2 for the next field.
  u32(rate * channels * bits / 8);
  u16(static_cast<uint16_t>(channels * bits / 8));
  u16(bits);
  if (listChunk) {
    tag("LIST");
    // The length counts "INFO" and the 'x', 4 + 1 = 5, but not the pad byte. A reader that steps
    // on by 5 instead of 6 lands on the pad and misses the data chunk.
    u32(5);
    tag("INFO");
    out.push_back('x');
    out.push_back(0);  // pad byte of the odd length
  }
  tag("data");
  // The declared length is separate from the bytes written below, so that a header can promise
  // more than the file holds. Without a LIST chunk the header ends here at 12 + 24 + 8 = 44 bytes.
  u32(declaredData);
  // Neighbouring bytes differ, so samples read from a slightly wrong offset fail the comparison in
  // the test.
  for (uint32_t i = 0; i < dataBytes; ++i) out.push_back(static_cast<uint8_t>(i * 7));
  return out;
}

TEST(WavReader, WalksChunksAndRefusesBadHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t size;
    // The stream's own format flags, not the format code in the file: 1 is 16-bit mono, 2 is 8-bit
    // stereo and 3 is 16-bit stereo.
    uint16_t format;
    uint32_t rate;
  } cases[] = {
      {"44 bytes, no samples", Wav(1, 1, 22050, 16, 0, 0, false), true, 0, 1, 22050},
      {"mono 16-bit", Wav(1, 1, 22050, 16, 44100, 44100, false), true, 44100, 1, 22050},
      {"stereo 8-bit", Wav(1, 2, 11025, 8, 100, 100, false), true, 100, 2, 11025},
      {"a LIST chunk before data", Wav(1, 2, 44100, 16, 64, 64, true), true, 64, 3, 44100},
      {"data past the end", Wav(1, 1, 22050, 16, 10, 5000, false), false, 0, 0, 0},
      {"floating point", Wav(3, 1, 22050, 32, 8, 8, false), false, 0, 0, 0},
      {"0 channels", Wav(1, 0, 22050, 16, 8, 8, false), false, 0, 0, 0},
      {"0 rate", Wav(1, 1, 0, 16, 8, 8, false), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    IAudioStreamWAV wav;
    std::string error;
    EXPECT_EQ(wav.Parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &error), c.ok) << c.what << ": " << error;
    EXPECT_EQ(wav.GetDataSize(), c.size) << c.what;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.what;
      // A refused file must leave neither samples nor a size behind, and must give a reason.
      EXPECT_EQ(wav.GetData(), nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(wav.GetFormat(), c.format) << c.what;
    EXPECT_EQ(wav.GetSampleRate(), c.rate) << c.what;
    if (c.size) {
      // The samples are the tail of the image, so their start is counted back from its end. With
      // the LIST chunk the image has 58 + 64 = 122 bytes and the data starts at 122 - 64 = 58.
      EXPECT_EQ(std::memcmp(wav.GetData(), c.bytes.data() + c.bytes.size() - c.size, c.size), 0) << c.what;
    }
  }
  // 43 bytes: one short of the smallest file.
  std::vector<uint8_t> shortFile = Wav(1, 1, 22050, 16, 0, 0, false);
  shortFile.pop_back();
  IAudioStreamWAV wav;
  std::string error;
  EXPECT_FALSE(wav.Parse(shortFile.data(), static_cast<uint32_t>(shortFile.size()), &error));
  EXPECT_EQ(error, "shorter than 44 bytes");
  // One second of 16-bit mono at 22050 Hz lasts one second.
  const std::vector<uint8_t> second = Wav(1, 1, 22050, 16, 44100, 44100, false);
  // This is the reader that has just refused the short file, so a failed Parse must not stop a
  // later one from succeeding.
  ASSERT_TRUE(wav.Parse(second.data(), static_cast<uint32_t>(second.size()), &error));
  // 44100 bytes at 2 bytes per sample are 22050 samples, one second at this rate.
  EXPECT_FLOAT_EQ(wav.GetLength(), 1.0f);
}

// Stereo sines at 44.1 kHz as Ogg Vorbis bytes, through a file of the test's own.
std::string OggBytes(float seconds, int serial) {
  // The process id keeps test processes that run side by side from writing to the same file.
  const std::string path = testing::TempDir() + "/corvane_ogg_" + std::to_string(::getpid()) + ".ogg";
  std::vector<float> samples;
  for (size_t i = 0; i < static_cast<size_t>(seconds * 44100); ++i)
    for (int c = 0; c < 2; ++c) samples.push_back(0.3f * std::sin(0.05f * static_cast<float>(i)));
  EXPECT_TRUE(WriteOggFile(path, 2, 44100, samples, serial));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are in memory by now; the decoder is given those and not the file.
  std::remove(path.c_str());
  return bytes;
}

TEST(OggDecoder, HeldWholeUpToAMegabyteThenStreamed) {
  // The decoded size decides: 3 s * 44100 * 2 channels * 2 bytes = 529200 is held whole, while 6 s
  // gives 1058400, just over the 1048576 bytes of a megabyte, and is streamed.
  struct Case {
    float seconds;
    uint32_t size;
    bool streamed;
  } cases[] = {{3.0f, 529200, false}, {6.0f, 1058400, true}};
  for (const Case& c : cases) {
    const std::string bytes = OggBytes(c.seconds, 40 + static_cast<int>(c.seconds));
    IAudioStreamOGG ogg;
    ASSERT_TRUE(ogg.LoadMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), "test.ogg")) << c.seconds;
    EXPECT_EQ(ogg.GetDataSize(), c.size) << c.seconds;
    EXPECT_EQ(ogg.IsStreamed(), c.streamed) << c.seconds;
    EXPECT_EQ(ogg.GetFormat(), IAudioStream::FORMAT_16BIT | IAudioStream::FORMAT_STEREO);
    EXPECT_EQ(ogg.GetSampleRate(), 44100u);
    EXPECT_FLOAT_EQ(ogg.GetLength(), c.seconds);
    // A streamed sound has no whole buffer to hand out, so GetData is null and its samples come
    // through Read.
    EXPECT_EQ(ogg.GetData() != nullptr, !c.streamed) << c.seconds;
    if (!c.streamed) continue;
    // Read block by block to the end, then again after a rewind.
    std::vector<uint8_t> block(0x10000);
    uint64_t total = 0;
    // Summing what each call returns allows for short reads, and 0 ends the loop. In full blocks
    // of 65536 the 1058400 bytes take 16 reads and a last one of 9824.
    for (uint32_t got; (got = ogg.Read(0x10000, block.data())) > 0;) total += got;
    EXPECT_EQ(total, c.size);
    EXPECT_TRUE(ogg.IsAtEnd());
    EXPECT_EQ(ogg.Read(0x10000, block.data()), 0u) << "at its end";
    // The rewind must clear the end state too, or the next Read would go on returning 0.
    ogg.Seek(0);
    EXPECT_FALSE(ogg.IsAtEnd());
    EXPECT_EQ(ogg.Read(0x10000, block.data()), 0x10000u) << "after Seek(0)";
  }
}

}  // namespace
