// The creator lists of the program: the engine's two lists and the game's.
#pragma once

namespace Corvane {
class Plugins;
}

// The engine's first list, run right after the root is made.
void CreateSingletons(Corvane::Plugins* root);
// The engine's second list; the game's list runs it first.
void CreateEnginePlugins(Corvane::Plugins* root);
// The game's list.
void RegisterGamePlugins(Corvane::Plugins* root);
