// Fakes for the menu framework's tests: a host whose fonts measure every
// character 10 pixels wide and 20 high and whose images are 256 x 128, and a
// sink that records what a flush draws.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "menuframework/MenuHost.h"
#include "menuframework/SpriteBatch.h"

namespace MenuTest {

// These fakes work by scope: FakeHost makes itself the menu host, Recording puts a new sprite
// batch in place of the current one, and LogCapture takes over the log, and each undoes its step
// when it ends. A test declares them as locals, draws or loads, then reads the plain vectors,
// strings and counters they filled.
class FakeHost : public FennickFramework::IMenuHost {
 public:
  FakeHost() { FennickFramework::SetMenuHost(this); }
  ~FakeHost() override { FennickFramework::ClearMenuHost(this); }

  bool LoadImage(const char* name, int32_t& id, uint16_t& width, uint16_t& height) override {
    // Counted before the name is judged, so a load that fails is counted too.
    ++m_Loads[name];
    // A name with "missing" anywhere in it fails and leaves id, width and height as the caller had
    // them.
    if (std::string(name).find("missing") != std::string::npos) return false;
    id = 7;
    width = 256;
    height = 128;
    return true;
  }
  Corvane::Font* GetMenuFont(int32_t, int32_t) override { return nullptr; }
  void MeasureText(int32_t, int32_t, const std::string& text, float& width, float& lineHeight) override {
    // Every char counts, a line feed too: "abcd\n" measures 50.
    width = 10.0f * float(text.size());
    lineHeight = 20.0f;
  }
  std::string GetMenuText(const char* key) override { return std::string("T:") + key; }

  std::map<std::string, int> m_Loads;
};

struct DrawnRecord {
  int32_t texture, blend, count;
  std::vector<FennickFramework::SpriteQuad> quads;
};

class RecordingSink : public FennickFramework::ISpriteSink {
 public:
  RecordingSink(std::vector<DrawnRecord>& records, std::vector<FennickFramework::TextRecord>& texts, int& flushes)
      : m_Records(records), m_Texts(texts), m_iFlushes(flushes) {}
  void BeginFlush() override { ++m_iFlushes; }
  void DrawQuads(const FennickFramework::SpriteQuad* quads, uint32_t, const FennickFramework::DrawRecord& r) override {
    // Copies quads first to first + count - 1, so a test can read them after the batch has reused
    // its buffer.
    m_Records.push_back(DrawnRecord{r.texture, r.blend, r.count, {quads + r.first, quads + r.first + r.count}});
  }
  void DrawText(const FennickFramework::TextRecord& text) override { m_Texts.push_back(text); }

 private:
  std::vector<DrawnRecord>& m_Records;
  std::vector<FennickFramework::TextRecord>& m_Texts;
  int& m_iFlushes;
};

// A fresh batch instance drawing into the recording.
struct Recording {
  std::vector<DrawnRecord> records;
  std::vector<FennickFramework::TextRecord> texts;
  int flushes = 0;
  FennickFramework::SpriteBatch* batch = nullptr;

  Recording() {
    // Drops a batch left by earlier code, so that no quads, matrices or states carry over.
    FennickFramework::SpriteBatch::DestroyInstance();
    batch = FennickFramework::SpriteBatch::GetInstance();
    // The sink keeps references to this object's members, so a Recording must stay where it was
    // built while the batch lives.
    batch->SetSink(std::make_unique<RecordingSink>(records, texts, flushes));
  }
  // The body runs before the members go, so the batch and its sink end while the vectors still
  // exist.
  ~Recording() { FennickFramework::SpriteBatch::DestroyInstance(); }
};

// Log lines while it lives.
class LogCapture : public Corvane::ILogSink {
 public:
  // The previous sink is read before it is replaced. Captures may be nested, provided they end in
  // reverse order, as locals do.
  LogCapture() { m_pPrevious = Corvane::GetLogSink(), Corvane::SetLogSink(this); }
  ~LogCapture() override { Corvane::SetLogSink(m_pPrevious); }
  void Write(int32_t, const char* text, int32_t) override { m_sText += std::string(text) + "\n"; }
  const std::string& Text() const { return m_sText; }

 private:
  Corvane::ILogSink* m_pPrevious = nullptr;
  std::string m_sText;
};

}  // namespace MenuTest
