// The engine's OpenAL back end on a loopback device: handles mapped onto the
// 31 sources by priority, and OpenAL errors logged by name.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/audio/AudioStream.h"
#include "engine/audio/SoundAL.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/EntityResource.h"

using namespace Corvane;

namespace {

// Brings up a tree with the OpenAL sound manager on a loopback device, which renders only on
// request and needs no sound hardware. Each test gets a fresh tree and device.
class SoundALTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Resource>(m_pRoot);
    RegisterPlugin<ResourceInstance>(m_pRoot);
    RegisterPlugin<EntityResource>(m_pRoot);
    RegisterPlugin<EntityResourceInstance>(m_pRoot);
    // The decoders are registered under this base manager, not under the OpenAL one, so the first
    // test can check that the OpenAL manager ends up with them as its own children.
    SoundManager* base = RegisterPlugin<SoundManager>(m_pRoot);
    RegisterPlugin<IAudioStreamWAV>(base);
    RegisterPlugin<IAudioStreamOGG>(base);
    m_pSounds = RegisterPlugin<SoundManagerAL>(m_pRoot);
    BuildTypeMatrix();
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    ASSERT_NE(device, nullptr);
    // A loopback context has to be told its channel layout, sample type and rate, since no
    // hardware supplies them. The list holds pairs and ends with 0.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, 44100, 0};
    SoundManagerAL::SetDevice(device, alcCreateContext(device, attributes));
    // The switch is static and outlives this manager, so TearDown sets it back to true.
    SoundManagerAL::SetRunStreamThread(false);
    m_pSounds->Init();
    m_pSounds->onAllPluginsInit();
    ASSERT_TRUE(m_pSounds->IsOpen());
  }
  void TearDown() override {
    SoundManagerAL::SetRunStreamThread(true);
    m_pSounds->onPreUninit();
    m_pSounds->Uninit();
    m_pRoot->Delete();
  }

  Plugins* m_pRoot = nullptr;
  SoundManagerAL* m_pSounds = nullptr;
};

TEST_F(SoundALTree, HandlesTakeSourcesByPriority) {
  EXPECT_EQ(m_pSounds->GetClassName(), std::string("SoundManagerAL"));
  EXPECT_EQ(m_pSounds->GetChild("IAudioStreamWAV") != nullptr, true) << "the decoders are adopted";
  std::set<int32_t> slots;
  int32_t first = 0;
  // With 31 distinct slots taken, no source is left, and each later request must take one from
  // another handle or go without.
  for (int i = 0; i < 31; ++i) {
    const int32_t handle = m_pSounds->AllocateHandle(5);
    ASSERT_NE(handle, 0);
    if (!first) first = handle;
    slots.insert(m_pSounds->GetSourceSlot(handle));
  }
  EXPECT_EQ(slots.size(), 31u);
  EXPECT_EQ(slots.count(0), 0u) << "slot 0 is never given";
  // Equal priority takes the first slot away.
  const int32_t equal = m_pSounds->AllocateHandle(5);
  // Slot 1 passes from the first handle to the newcomer. The first handle can still be queried; it
  // just reads slot 0 from now on.
  EXPECT_EQ(m_pSounds->GetSourceSlot(equal), 1);
  EXPECT_EQ(m_pSounds->GetSourceSlot(first), 0);
  EXPECT_EQ(m_pSounds->GetHandleState(first), AL_STOPPED) << "a handle without a source reads stopped";
  // Lower priority gets no source of its own; a stream takes one in any case.
  const int32_t lower = m_pSounds->AllocateHandle(4);
  // Handle and slot are separate answers: the request succeeds with a nonzero handle, while slot 0
  // says that it has no source.
  EXPECT_NE(lower, 0);
  EXPECT_EQ(m_pSounds->GetSourceSlot(lower), 0);
  const int32_t stream = m_pSounds->AllocateHandle(SoundManagerAL::STREAM_PRIORITY);
  EXPECT_NE(m_pSounds->GetSourceSlot(stream), 0);
  // Released handles give their sources back.
  m_pSounds->ReleaseHandle(stream);
  EXPECT_EQ(m_pSounds->GetSourceSlot(stream), 0);
  // Priority 0 is below the 5 of the other handles, so this one can take a source only because the
  // released stream left one free.
  const int32_t again = m_pSounds->AllocateHandle(0);
  EXPECT_NE(m_pSounds->GetSourceSlot(again), 0);
}

TEST_F(SoundALTree, OpenALErrorsAreLoggedByName) {
  Corvane::Test::ScopedLogCapture log;
  ALuint source = 0;
  alGenSources(1, &source);
  // OpenAL keeps an error until it is read; this read drops any earlier one, so that the check
  // below sees only the error made here.
  alGetError();
  alSourcef(source, AL_GAIN, -1.0f);
  EXPECT_FALSE(alCheckError());
  EXPECT_TRUE(log.Contains("Corvane::alCheckError(28)->ERROR: AL_INVALID_VALUE"));
  // The call before has consumed the error, so this one returns true and the log stays at one
  // entry.
  EXPECT_TRUE(alCheckError()) << "no error, nothing logged";
  EXPECT_EQ(log.Count(), 1u);
  alDeleteSources(1, &source);
}

}  // namespace

// The manager counts the voices asked for; past 256 at once its update says so
// in one line, and a count back under the limit says nothing.
TEST_F(SoundALTree, MoreThan256VoicesAtOnceAreReportedByTheUpdate) {
  Corvane::Test::ScopedLogCapture log;
  std::vector<int32_t> handles;
  for (int i = 0; i < SoundManagerAL::HANDLE_COUNT - 1; ++i) handles.push_back(m_pSounds->AllocateHandle(1));
  // The count follows the handles, not the 31 sources, so it reaches 255 although most of them
  // can't have a source.
  EXPECT_EQ(m_pSounds->GetActiveSourceCount(), 255);
  m_pSounds->Update();
  EXPECT_EQ(log.CountContaining("Active sources"), 0u) << "255 handles are within the limit";
  // Two more asked for than there are handles: 257.
  EXPECT_EQ(m_pSounds->AllocateHandle(1), 0);
  EXPECT_EQ(m_pSounds->AllocateHandle(1), 0);
  EXPECT_EQ(m_pSounds->GetActiveSourceCount(), 257);
  // The count of 257 is over 256, which gives one line; the update then drops the two refused
  // requests: 257 - 2 = 255.
  m_pSounds->Update();
  EXPECT_EQ(log.CountContaining("Corvane::SoundManagerAL::Update(816)->ERROR: Active sources > 256 -> (257)"), 1u);
  EXPECT_EQ(m_pSounds->GetActiveSourceCount(), 255) << "the refused ones are counted until the update";
  for (int32_t h : handles) m_pSounds->ReleaseHandle(h);
  EXPECT_EQ(m_pSounds->GetActiveSourceCount(), 0);
  m_pSounds->Update();
  EXPECT_EQ(log.CountContaining("Active sources"), 1u);
}
