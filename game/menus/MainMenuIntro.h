// The main menu's intro: a white screen until what would stall the video is
// done, the intro video, then the loading icon until the main screen.
#pragma once

namespace Corvane {
namespace MainMenuIntro {

// Asks for the menus' fonts, so that they load while the intro plays.
void RequestMenuFonts();

}  // namespace MainMenuIntro
}  // namespace Corvane
