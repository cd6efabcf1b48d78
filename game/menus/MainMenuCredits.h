// The main menu's credits (rolling up over their background, from the main
// screen or after the ending) and the campaign's ending picture.
#pragma once

namespace Corvane {
namespace MainMenuCredits {

// A line's advance in the menu's 1080-high units: headings and body lines.
constexpr float HEADING_ADVANCE = 45.0f;
constexpr float LINE_ADVANCE = 40.0f;

}  // namespace MainMenuCredits
}  // namespace Corvane
