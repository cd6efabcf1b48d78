#include "platform/video/VideoPlayer.h"

#include <cstdio>

namespace Platform {

// Decoding is not wired yet: every file fails to open, so callers go on as
// after a finished video.
struct VideoPlayer::State {};

void VideoPlayer::Startup() {}
void VideoPlayer::Shutdown() {}

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() { Close(); }

bool VideoPlayer::Open(const std::string& path) {
  Close();
  std::fprintf(stdout, "VideoPlayer: cannot open %s: no decoder\n", path.c_str());
  return false;
}

bool VideoPlayer::Update(void*) {
  if (!IsOpen()) return true;
  return true;
}

void VideoPlayer::Close() {
  delete m_pState;
  m_pState = nullptr;
  m_uWidth = m_uHeight = m_uFrameCount = 0;
}

bool VideoPlayer::IsOpen() const { return m_pState != nullptr; }

}  // namespace Platform
