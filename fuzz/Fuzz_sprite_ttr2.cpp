// Reads arbitrary bytes as a ttr2 sprite file, then clones and draws every
// item it gave: damaged counts, indexes and nesting must end in errors, never
// in reads past the data, endless recursion or dangling children.
#include <cstdint>
#include <memory>
#include <string>

#include "menuframework/FlashItem.h"
#include "menuframework/SpriteFL2.h"
#include "tests/menuframework/MenuFakes.h"

uint64_t g_uSink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MenuTest::FakeHost host;
  MenuTest::LogCapture quiet;
  MenuTest::Recording recording;
  FennickFramework::SpriteFL2 sprite;
  sprite.SetImage("fuzz");
  sprite.LoadFromMemory(std::string(reinterpret_cast<const char*>(data), size), "fuzz.ttr2");
  g_uSink += sprite.GetTileCount() + sprite.GetAnimCount();
  for (int32_t i = 0; i < sprite.GetItemCount(); ++i) {
    std::unique_ptr<FennickFramework::FlashItem> item(sprite.InstantiateItem(i));
    if (!item) continue;
    uint32_t dt = 50;
    item->Update(dt);
    item->Draw(recording.batch, FennickFramework::DisplayTransform());
  }
  recording.batch->Flush();
  g_uSink += recording.records.size() + recording.texts.size();
  return 0;
}
