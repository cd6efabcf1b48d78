// The menus' side of the menu framework: its images are GUI textures, its
// fonts the menus' fonts, its texts MenuTexts. Installed with the menus.
#pragma once

namespace MenuFrameworkHost {

void Install();
void Uninstall();
// Has the application destroy the sprite batch (and its buffers) at exit,
// while the renderer is still there; once a run.
void ReleaseBatchAtExit();

}  // namespace MenuFrameworkHost
