// The AI manager's registration of characters: one controller each, a path
// slot of the 200 while any is free, warnings for a second registration and
// for an unknown character.
#include "game/ai/AIManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/PluginNode.h"
#include "game/characters/Character.h"

using namespace Corvane;

namespace {

using Node = Character;

TEST(AIManagerRegistration, OneControllerPerCharacterWithWarnings) {
  // Both scopes stay alive to the end of the test, so the warnings of the two repeated calls below
  // can be looked up in log.
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  AIManager manager;
  manager.Init();
  Node* character = new Node();
  character->SetName("Hero");
  AIController* controller = manager.RegisterCharacter(character);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->GetCharacter(), character);
  EXPECT_NE(controller->GetRequest(), nullptr);
  EXPECT_EQ(manager.FindController(character), controller);
  EXPECT_EQ(Corvane::GetPathSolverFrame(), static_cast<Corvane::IPathSolverFrame*>(&manager));
  EXPECT_EQ(GetCharacterAI(), static_cast<ICharacterAI*>(&manager));

  // A duplicate gets null, not the controller it already has; that one comes from FindController.
  EXPECT_EQ(manager.RegisterCharacter(character), nullptr);
  EXPECT_TRUE(log.Contains("AIManager::RegisterCharacter(258)->Warning: Character already registered (Hero)"));

  manager.UnregisterCharacter(character);
  EXPECT_EQ(manager.FindController(character), nullptr);
  // The second call is deliberate: the first removed the controller, so this one finds none and
  // has only the warning to show for it.
  manager.UnregisterCharacter(character);
  EXPECT_TRUE(log.Contains("AIManager::UnregisterCharacter(291)->Warning: Character not found (Hero)"));
  manager.Uninit();
  character->Delete();
}

TEST(AIManagerRegistration, TwoHundredSlotsThenNoRequest) {
  AIManager manager;
  manager.Init();
  std::vector<Node*> characters;
  // One more than the slots, 201, so that the last registration finds none free.
  for (int i = 0; i < AIManager::SLOT_COUNT + 1; ++i) characters.push_back(new Node());
  for (int i = 0; i < AIManager::SLOT_COUNT; ++i) {
    AIController* c = manager.RegisterCharacter(characters[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->GetRequest(), nullptr);
  }
  // Running out of slots costs only the request: the controller still comes back, so its users
  // must allow for a null GetRequest.
  AIController* last = manager.RegisterCharacter(characters.back());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetRequest(), nullptr);
  // A freed slot goes to the next registration.
  PathRequest* freed = manager.FindController(characters[7])->GetRequest();
  // The request was fetched beforehand, as FindController gives null for the character from here
  // on.
  manager.UnregisterCharacter(characters[7]);
  EXPECT_EQ(freed->bNoUsablePath, 1);
  Node* again = new Node();
  // The other 199 slots are still held and last has none, so the freed one is the only slot this
  // can get.
  EXPECT_EQ(manager.RegisterCharacter(again)->GetRequest(), freed);
  // Characters are still registered here, so they are deleted only after Uninit.
  manager.Uninit();
  for (Node* n : characters) n->Delete();
  again->Delete();
}

}  // namespace
