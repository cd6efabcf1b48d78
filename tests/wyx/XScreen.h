// A window test's view of an X server: the top-level windows and the screen's
// pixels (kept apart from the tests: Xlib's macros clash with GoogleTest's names).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CorvaneTest {

// The screen as packed 0xRRGGBB pixels, rows from the top.
struct ScreenShot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class XScreen {
 public:
  // Opens the display (":N"); Open() tells whether it answered.
  explicit XScreen(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool Open() const { return m_pDisplay != nullptr; }
  // Where the first shown top-level window stands and its size; false when there is none.
  bool FindWindow(int* x, int* y, int* width, int* height) const;
  ScreenShot Shot() const;
  // One pixel of the screen as 0xRRGGBB (fast enough to poll for a short picture); 0 when unreadable.
  uint32_t Pixel(int x, int y) const;

 private:
  void* m_pDisplay = nullptr;
};

}  // namespace CorvaneTest
