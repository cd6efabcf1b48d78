// Render buffers on the Direct3D 9 device: made and filled from any thread,
// turned into device buffers through the notifies, mapped, flushed, kept
// across device resets and deleted from loading threads.
#include <atomic>
#include <cstring>
#include <thread>

#include "engine/render/dx9/DX9TestTree.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;
using Corvane::Test::ScopedLogCapture;

// Makes the moment of destruction visible: the counter lives in the test, so it can still be read
// after the buffer is gone.
class CountedBuffer : public RenderBufferDX {
 public:
  CountedBuffer(std::atomic<int>* deleted, const void* data)
      : RenderBufferDX(0, 4, 2, data), m_pDeleted(deleted) {}
  // Atomic, because the buffer is used from several threads and the test must see the count
  // whichever one destroys it.
  ~CountedBuffer() override { m_pDeleted->fetch_add(1); }
  std::atomic<int>* m_pDeleted;
};

class RenderBuffers : public DX9Tree {
 protected:
  // Runs work on a second thread and waits for it to end. The steps of a test therefore stay in
  // order, and lambdas may capture locals by reference; what is tested is the calling thread, not
  // a race.
  template <class F>
  void OnLoadingThread(F work) {
    std::thread thread(work);
    thread.join();
  }
};

// Follows a buffer without CF_KEEP_COPY: creation is only queued, the notify makes the device
// buffer, and the memory copy is then dropped.
TEST_F(RenderBuffers, AStaticBufferBecomesADeviceBufferAfterTheNotifies) {
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  RenderBuffer* buffer = m_pRenderer->CreateIndexBuffer(6, 0, indices);
  auto* dx = dynamic_cast<RenderBufferDX*>(buffer);
  ASSERT_NE(nullptr, dx);
  EXPECT_FALSE(buffer->IsReady());
  EXPECT_TRUE(dx->IsCreationPending());
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_TRUE(buffer->IsReady());
  ASSERT_NE(nullptr, dx->GetIndexBuffer());
  EXPECT_EQ(nullptr, buffer->GetData()) << "the copy goes once the device has the data";
  D3DINDEXBUFFER_DESC desc{};
  dx->GetIndexBuffer()->GetDesc(&desc);
  EXPECT_EQ(D3DFMT_INDEX16, desc.Format);
  EXPECT_EQ(D3DPOOL_MANAGED, desc.Pool);
  // 6 indices of 16 bits take 6 * 2 = 12 bytes.
  EXPECT_EQ(12u, desc.Size);

  ScopedLogCapture log;
  // Reading needs the memory copy, which this buffer no longer has. Writing is refused as well,
  // with a message of its own.
  EXPECT_EQ(nullptr, buffer->Map(0, 0, RenderBuffer::MF_READ_ONLY));
  EXPECT_TRUE(log.Contains("To ReadOnly Lock a buffer, it must be created with CF_KEEP_COPY flag",
                           Corvane::LOG_ERROR));
  EXPECT_EQ(nullptr, buffer->Map(0, 0, RenderBuffer::MF_WRITE));
  EXPECT_TRUE(log.Contains("Trying to lock a static RenderBuffer", Corvane::LOG_ERROR));
  buffer->Delete();
}

// Covers an empty range, a second Map while one is open, and an Unmap without a Map.
TEST_F(RenderBuffers, MapsAreCheckedAsTheyOpen) {
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(10, 2, RenderBuffer::CF_DYNAMIC, nullptr);
  m_pRenderer->ExecuteNotifies(true);
  ScopedLogCapture log;
  // From 5 to 5 is an empty range and is refused, whereas 0, 0 below stands for the whole buffer.
  EXPECT_EQ(nullptr, buffer->Map(5, 5, RenderBuffer::MF_WRITE));
  // The number in parentheses is part of the text compared, so changing it in the message breaks
  // this check.
  EXPECT_TRUE(log.Contains("Map(148)->ERROR: Trying to lock 0 bytes", Corvane::LOG_ERROR));
  void* whole = buffer->Map(0, 0, RenderBuffer::MF_WRITE | RenderBuffer::MF_DISCARD);
  ASSERT_NE(nullptr, whole);
  EXPECT_EQ(nullptr, buffer->Map(0, 0, RenderBuffer::MF_WRITE));
  EXPECT_TRUE(log.Contains("Map(142)->ERROR: Buffer already mapped", Corvane::LOG_ERROR));
  EXPECT_FALSE(buffer->IsReady()) << "not drawable while locked";
  EXPECT_TRUE(buffer->Unmap());
  EXPECT_TRUE(buffer->IsReady());
  EXPECT_FALSE(buffer->Unmap());
  EXPECT_TRUE(log.Contains("Unmap(237)->ERROR: Buffer not locked", Corvane::LOG_ERROR));
  buffer->Delete();
}

// The loading thread writes to memory only; the main thread's notify then creates the device
// buffer and uploads the data.
TEST_F(RenderBuffers, ABufferFilledOnALoadingThreadReachesTheDevice) {
  RenderBuffer* buffer = nullptr;
  OnLoadingThread([&] {
    buffer = m_pRenderer->CreateVertexBuffer(8, 2, RenderBuffer::CF_KEEP_COPY, nullptr);
    float* vertices = static_cast<float*>(buffer->Map(0, 0, RenderBuffer::MF_WRITE));
    // 8 vertices of 16 bytes are 128 bytes, or 32 floats. Each holds its own index, so a shifted
    // or partial upload would show.
    for (int i = 0; i < 32; ++i) vertices[i] = float(i);
    buffer->Unmap();
  });
  auto* dx = dynamic_cast<RenderBufferDX*>(buffer);
  EXPECT_EQ(nullptr, dx->GetVertexBuffer()) << "no device work on the loading thread";
  EXPECT_FALSE(buffer->IsReady());
  const uint64_t creations = Calls(D3D9Call::CreateVertexBuffer);
  // All of them: a frame's time budget could stop short of this one on a loaded machine.
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(creations + 1, Calls(D3D9Call::CreateVertexBuffer));
  ASSERT_TRUE(buffer->IsReady());
  void* bytes = nullptr;
  // Locks the device buffer itself, past RenderBuffer, to prove that the data arrived there and
  // not only in the copy.
  ASSERT_EQ(D3D_OK, dx->GetVertexBuffer()->Lock(0, 0, &bytes, D3DLOCK_READONLY));
  const float* read = static_cast<const float*>(bytes);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(float(i), read[i]);
  dx->GetVertexBuffer()->Unlock();
  const float* copy = reinterpret_cast<const float*>(buffer->Map(0, 0, RenderBuffer::MF_READ_ONLY));
  ASSERT_NE(nullptr, copy) << "the kept copy can be read";
  EXPECT_EQ(31.0f, copy[31]);
  buffer->Unmap();
  buffer->Delete();
}

TEST_F(RenderBuffers, ADirectLockFromALoadingThreadIsRefusedAndTheBufferStaysDrawable) {
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(4, 2, RenderBuffer::CF_DYNAMIC, nullptr);
  m_pRenderer->ExecuteNotifies(true);
  ASSERT_TRUE(buffer->IsReady());
  ScopedLogCapture log;
  // Starts as a non-null value, so the null found afterwards must come from Map.
  void* mapped = reinterpret_cast<void*>(1);
  OnLoadingThread([&] { mapped = buffer->Map(0, 0, RenderBuffer::MF_WRITE); });
  EXPECT_EQ(nullptr, mapped);
  EXPECT_TRUE(log.Contains("Map(212)->ERROR: DirectLock can only be used in MainThread", Corvane::LOG_ERROR));
  // The refused Map must not leave the buffer marked as mapped, or it would never be drawn again.
  EXPECT_TRUE(buffer->IsReady());
  buffer->Delete();
}

// Here the Map is on the main thread and the Unmap is not. The buffer stays unready until a notify
// uploads the written value again.
TEST_F(RenderBuffers, AnUnmapOnAnotherThreadLeavesNoDeviceLockBehind) {
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(4, 2, RenderBuffer::CF_DYNAMIC, nullptr);
  m_pRenderer->ExecuteNotifies(true);
  float* data = static_cast<float*>(buffer->Map(0, 0, RenderBuffer::MF_WRITE));
  ASSERT_NE(nullptr, data);
  data[0] = 42.0f;
  ScopedLogCapture log;
  OnLoadingThread([&] { buffer->Unmap(); });
  EXPECT_TRUE(log.Contains("Trying to unlock from another thread", Corvane::LOG_ERROR));
  EXPECT_FALSE(buffer->IsReady());
  // Taken after the failed Unmap, so the one extra lock counted below belongs to the notify.
  const uint64_t locks = Calls(D3D9Call::LockBuffer);
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(locks + 1, Calls(D3D9Call::LockBuffer)) << "the notify uploads the copy";
  EXPECT_TRUE(buffer->IsReady());
  EXPECT_EQ(42.0f, reinterpret_cast<float*>(buffer->GetData())[0]);
  buffer->Delete();
}

// A default-pool buffer loses its contents on a reset, so the rebuild depends on the memory copy
// being up to date.
TEST_F(RenderBuffers, ADynamicBufferIsRebuiltAfterAResetFromCurrentData) {
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(4, 2, RenderBuffer::CF_DYNAMIC, nullptr);
  auto* dx = dynamic_cast<RenderBufferDX*>(buffer);
  m_pRenderer->ExecuteNotifies(true);
  float* data = static_cast<float*>(buffer->Map(0, 0, RenderBuffer::MF_WRITE | RenderBuffer::MF_DISCARD));
  ASSERT_NE(nullptr, data);
  // Writes 100 to 115 into 4 vertices of 4 floats; the last, at index 15, is checked before and
  // after the reset.
  for (int i = 0; i < 16; ++i) data[i] = 100.0f + float(i);
  buffer->Unmap();
  ASSERT_NE(nullptr, buffer->GetData());
  EXPECT_EQ(115.0f, reinterpret_cast<const float*>(buffer->GetData())[15]) << "direct writes keep the copy current";

  Frame();
  // Asks for one lost report, so one frame meets the loss and the next can reset.
  Device()->InjectDeviceLost(1);
  Frame();  // finds the device lost
  Frame();  // resets it
  EXPECT_FALSE(m_pRenderer->IsResetPending());
  EXPECT_EQ(nullptr, dx->GetVertexBuffer()) << "default-pool buffers go with the device";
  EXPECT_TRUE(dx->IsCreationPending());
  Frame();  // the notify rebuilds it
  EXPECT_TRUE(buffer->IsReady());
  ASSERT_NE(nullptr, dx->GetVertexBuffer());
  D3DVERTEXBUFFER_DESC desc{};
  dx->GetVertexBuffer()->GetDesc(&desc);
  EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
  EXPECT_EQ(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, desc.Usage);
  EXPECT_EQ(115.0f, reinterpret_cast<const float*>(buffer->GetData())[15]);
  buffer->Delete();
}

TEST_F(RenderBuffers, FlushesStayInsideTheBuffer) {
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(4, 2, RenderBuffer::CF_DYNAMIC, nullptr);
  m_pRenderer->ExecuteNotifies(true);
  ScopedLogCapture log;
  // The second argument is a count here, not an end as in Map: 2 + 3 = 5 goes past the 4 vertices,
  // while 2 + 2 = 4 just fits.
  EXPECT_FALSE(buffer->Flush(2, 3, 0));
  EXPECT_TRUE(log.Contains("Flush(289)->ERROR: Writing outside buffer", Corvane::LOG_ERROR));
  const uint64_t locks = Calls(D3D9Call::LockBuffer);
  EXPECT_TRUE(buffer->Flush(2, 2, 0));
  EXPECT_EQ(locks + 1, Calls(D3D9Call::LockBuffer));
  // With MF_BYTES the numbers are bytes, and 4 vertices of 16 bytes make 64, the whole buffer.
  EXPECT_TRUE(buffer->Flush(0, 64, RenderBuffer::MF_BYTES));
  buffer->Delete();
}

TEST_F(RenderBuffers, DeletingOnALoadingThreadWaitsForTheMainThread) {
  std::atomic<int> deleted{0};
  const float data[16] = {};
  CountedBuffer* buffer = nullptr;
  OnLoadingThread([&] { buffer = new CountedBuffer(&deleted, data); });
  m_pRenderer->ExecuteNotifies(true);
  ASSERT_TRUE(buffer->IsReady());
  // Delete from this thread only leaves a request; the object must stay alive until the main
  // thread runs its notifies.
  OnLoadingThread([&] { buffer->Delete(); });
  EXPECT_EQ(0, deleted.load());
  EXPECT_TRUE(buffer->IsDeleteRequested());
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ(1, deleted.load());

  // A buffer deleted while its creation is queued goes at that notify.
  CountedBuffer* pending = new CountedBuffer(&deleted, data);
  // Called on the main thread this time, yet the count stays at 1 because the queued creation
  // still refers to the buffer.
  pending->Delete();
  EXPECT_EQ(1, deleted.load());
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ(2, deleted.load());
}

// A zero size or count is logged and replaced by 1, so the caller still gets a usable object to
// delete.
TEST_F(RenderBuffers, ZeroSizesAreReportedAndMadeOne) {
  ScopedLogCapture log;
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(0, 0, 0, nullptr);
  EXPECT_TRUE(log.Contains("RenderBufferDX(44)->ERROR: Size == 0", Corvane::LOG_ERROR));
  EXPECT_TRUE(log.Contains("RenderBufferDX(49)->ERROR: Count == 0", Corvane::LOG_ERROR));
  EXPECT_EQ(1u, buffer->GetCount());
  EXPECT_EQ(1u, buffer->GetElementSize());
  buffer->Delete();
  // Index buffers are checked separately and report with a different message.
  RenderBuffer* indices = m_pRenderer->CreateIndexBuffer(0, 0, nullptr);
  EXPECT_TRUE(log.Contains("RenderBufferDX(20)->ERROR: Count == 0", Corvane::LOG_ERROR));
  indices->Delete();
}

TEST_F(RenderBuffers, BuffersDrawThroughTheRenderer) {
  const float vertices[16] = {};
  const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
  RenderBuffer* vb = m_pRenderer->CreateVertexBuffer(4, 2, 0, vertices);
  RenderBuffer* ib = m_pRenderer->CreateIndexBuffer(6, RenderBuffer::CF_INDEX32, indices);
  Device()->BeginScene();
  m_pRenderer->ResetStates(false);
  m_pRenderer->SetRenderTarget(Renderer::DefaultTarget(), 0, 0);
  // Baselines, because ResetStates and SetRenderTarget above may have drawn or counted already.
  const uint64_t draws = Device()->GetDrawCallCount();
  const uint64_t primitives = Device()->GetDrawnPrimitiveCount();
  m_pRenderer->DrawIndexedBuffers(vb, ib, 6);
  // A draw with unready buffers is skipped without reaching the device.
  EXPECT_EQ(draws, Device()->GetDrawCallCount()) << "not ready before the notifies";
  m_pRenderer->ExecuteNotifies(false);
  m_pRenderer->DrawIndexedBuffers(vb, ib, 6);
  EXPECT_EQ(draws + 1, Device()->GetDrawCallCount());
  // 6 indices form 6 / 3 = 2 triangles.
  EXPECT_EQ(primitives + 2, Device()->GetDrawnPrimitiveCount());
  // Nothing in the test sets the format, so the 2 given at creation must have been applied by the
  // draw.
  EXPECT_EQ(2u, m_pRenderer->GetVertexFormat()) << "the buffer's format";
  Device()->EndScene();
  vb->Delete();
  ib->Delete();
}

}  // namespace
}  // namespace CorvaneTest
