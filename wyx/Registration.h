// The creator lists of the program: the engine's two lists and the game's.
#pragma once

namespace Corvane {
class Plugins;
class Scene;
class SceneManager;
class UserDataManager;
}

// The engine's first list, run right after the root is made.
void CreateSingletons(Corvane::Plugins* root);
// The engine's second list; the game's list runs it first.
void CreateEnginePlugins(Corvane::Plugins* root);
// The game's list.
void RegisterGamePlugins(Corvane::Plugins* root);

// The texture and material managers with their classes, as the engine's list files them.
void RegisterTextureAndMaterialClasses(Corvane::Plugins* root);

// The classes that scene files make by name, as the lists above file them
// (also used by the scene fuzz target): under the scene master; characters,
// turrets and cameras; the level's objects; colour corrections, strings and templates of the user data.
void RegisterSceneClasses(Corvane::Scene* scenes);
void RegisterCharacterClasses(Corvane::SceneManager* sceneManager);
void RegisterLevelClasses(Corvane::SceneManager* sceneManager);
void RegisterUserDataClasses(Corvane::UserDataManager* userData);
