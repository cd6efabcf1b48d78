// The demo intro video: <folder>/gui/Videos/Orrin Intro.avi, 2.4 s of
// full-screen colour fields changing every half second (MJPEG) over a 440 Hz
// tone (PCM, 16-bit mono).
#pragma once
#include <array>
#include <cstdint>
#include <string>

// B, G, R of the fields in order: red, green, blue, yellow, white.
constexpr std::array<std::array<uint8_t, 3>, 5> kDemoVideoFields = {
    {{40, 40, 220}, {40, 200, 40}, {220, 60, 40}, {40, 220, 230}, {250, 250, 250}}};
constexpr double kDemoVideoFieldSeconds = 0.5;
constexpr double kDemoVideoToneHz = 440.0;
constexpr const char* kDemoVideoPath = "gui/Videos/Orrin Intro.avi";

bool WriteDemoVideo(const std::string& folder);
