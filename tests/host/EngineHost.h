// The engine test host: runs the program's creator lists and life cycle on a
// data folder with the OpenGL device (EGL surfaceless) or the null device,
// runs a Lua text, steps a fixed number of frames at a fixed frame step and
// reads the back buffer back (and writes it as a PNG when asked).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CorvaneTest {

struct HostOptions {
  std::string dataDir;          // the data root (resources/, scripts/, ...)
  // "-nogame": the engine's classes and scripts without the game's match flow.
  std::string commandLine = "-nogame";
  bool openGL = true;           // EGL surfaceless OpenGL, else the null device
  // The window's client size, set after the first frame as a player's window
  // change sets it (the back buffer follows with a device reset). A quarter of
  // 1280x720's pixels: the software rasteriser's time goes with them. 0x0
  // keeps the program's own size (800x600, or the configuration's for a game
  // run), as does the null device, which draws no pixels.
  uint32_t width = 640;
  uint32_t height = 360;
  std::string script;           // Lua text run at the first frame
  // Frames stepped after the script's frame; then more while shader compiles run or a device
  // reset has not been drawn over yet (at most 30 s).
  uint32_t frames = 8;
  int64_t frameStepUs = 16667;  // the fixed frame step
  std::string pngPath;          // where the read-back goes; empty: not written
  // Whether the shader cache is read and written (in the user's cache folder);
  // off by default, so runs do not share one.
  bool shaderCache = false;
  // Called after every frame with its number (1 = the script's frame); false stops the run.
  std::function<bool(uint64_t)> onFrame;
};

struct HostResult {
  int32_t exitStatus = -1;
  uint64_t framesRun = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows from the top
  std::string error;

  uint32_t Pixel(uint32_t x, uint32_t y) const { return pixels.empty() ? 0 : pixels[size_t(y) * width + x]; }
};

// A run's frame bound when the test's onFrame ends it: its state reached, or
// its WaitLimit out. A busy machine's null-device frames are short while its
// loads are slow, so no count of frames bounds a wait for them.
constexpr uint32_t kUntilTheTestEnds = UINT32_MAX;

// The whole program (the game's match flow) on dataDir with the null device,
// for at most frames frames.
inline HostOptions ProgramOnNullDevice(const std::string& dataDir, uint32_t frames) {
  HostOptions options;
  options.dataDir = dataDir;
  options.commandLine = "+map demo";
  options.openGL = false;
  options.frames = frames;
  return options;
}

// Whether an EGL display for the OpenGL device exists on this machine.
bool OpenGLAvailable();
HostResult RunHost(const HostOptions& options);
// Runs script on the data folder of options, at most 90 s (a WaitLimit): ready is
// asked every frame until it answers true; the picture is read 10 frames
// later, and at least 5 frames after the engine was last busy. The PNG goes
// to the temporary folder under png. An onFrame already in options runs first
// each frame; its false ends the run.
HostResult RunUntilSettled(HostOptions& options, const std::string& script, std::function<bool()> ready,
                           const char* png);
// Whether a shader of the running engine still has compiles under way.
bool ShadersCompiling();
// Whether shaders compile, resources load, device notifies wait or a device
// reset is pending: a picture read while busy may miss what is still on its way.
bool EngineBusy();
// Notes, frame by frame, the last frame in which the engine was busy.
struct BusyWatch {
  uint64_t lastBusy = 0;
  // True once `frames` frames have passed since the engine was last busy.
  bool QuietFor(uint64_t frame, uint64_t frames) {
    if (EngineBusy()) lastBusy = frame;
    return frame >= lastBusy + frames;
  }
};

// 8-bit RGBA PNG files of packed 0xAARRGGBB pixels.
bool WritePNG(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);
bool ReadPNG(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels);

}  // namespace CorvaneTest
