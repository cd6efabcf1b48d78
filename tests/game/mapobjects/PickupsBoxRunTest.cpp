// Pick-up boxes in the program as wyx wires it, on the demo mission's box:
// shot to pieces it drops pick-ups once, where the bytes of its message 134
// say (the deciding peer applies its own message); it fades and switches off,
// comes back after ReSpawnTime taking back what nobody took, and stays off
// while held. Three players near drop three pick-ups 120 degrees apart. A
// client places the same drop from the recorded bytes; drops from others
// than the host, cut short or holding values out of range are logged and
// change nothing. The selection's setters are bounded.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CombatServices.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/PickupsBox.h"
#include "engine/models/SkinModelInstance.h"
#include "game/net/NetworkManager.h"
#include "support/RecordingObjectiveMessages.h"
#include "engine/foundation/BitStream.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"
#include "support/QuietCreatures.h"

namespace PickupsBoxRunTests {

// Names other sources of a batch build also declare.
using ::RestoreLifetimes;

using namespace Corvane;

namespace {

// A drop record as the bytes of a message 134 hold it.
struct SentDrop {
  uint32_t id = 0;
  uint8_t item = 0;
  float dx = 0, dz = 0;
};

// Decodes a recorded message 134 by hand: byte 134, box id (16 bits, network
// order), count, then id (16 bits), item, [extra], dx, dz per record.
bool Decode(const std::vector<uint8_t>& bytes, uint32_t* box, std::vector<SentDrop>* drops) {
  size_t at = 0;
  auto take = [&](size_t n, uint32_t* out) {
    if (at + n > bytes.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | bytes[at + i];
    at += n;
    *out = v;
    return true;
  };
  uint32_t id = 0, count = 0;
  if (!take(1, &id) || id != 134 || !take(2, box) || !take(1, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SentDrop d;
    uint32_t item = 0, extra = 0, qx = 0, qz = 0;
    if (!take(2, &d.id) || !take(1, &item)) return false;
    if (item >= 7 && item <= 9 && !take(1, &extra)) return false;
    if (!take(1, &qx) || !take(1, &qz)) return false;
    d.item = static_cast<uint8_t>(item);
    d.dx = -4.0f + static_cast<float>(qx) / 255.0f * 8.0f;
    d.dz = -4.0f + static_cast<float>(qz) / 255.0f * 8.0f;
    drops->push_back(d);
  }
  return at == bytes.size();
}

// Shoots the box with the demo pistol until its health is gone; the shots fired.
int32_t ShootToPieces(PickupsBox* box) {
  Weapon* pistol = WeaponManager::Get() ? WeaponManager::Get()->FindWeapon("Desert_Eagle") : nullptr;
  if (!pistol) return -1;
  int32_t shots = 0;
  while (box->GetHealth() > 0.0f && shots < 10) {
    BulletRecord bullet;
    bullet.pWeapon = pistol;
    bullet.vPosition = box->GetPos() + Vector3(0.0f, 0.5f, -0.6f);
    bullet.vDirection = Vector3(0.0f, 0.0f, 1.0f);
    box->OnHit(HIT_SHOT, &bullet, 0);
    bullet.pWeapon = nullptr;
    ++shots;
  }
  return shots;
}

PickupeableActor* FindPickup(int32_t serial) {
  Entity* object = nullptr;
  if (SceneManager* scenes = SceneManager::Get()) scenes->FindById(serial, &object);
  return dynamic_cast<PickupeableActor*>(object);
}

// Whether the drops lie on spokes 360 / n degrees apart from some start
// angle: each offset is (4 rx cos a, 4 rz sin a) with rx, rz in [0.75, 1],
// to within the quantisation step.
bool OnSpokes(const std::vector<SentDrop>& drops) {
  auto fits = [](float v, float t) {
    const float slack = 0.02f;
    if (std::fabs(v) < 3.0f * std::fabs(t) - slack || std::fabs(v) > 4.0f * std::fabs(t) + slack) return false;
    return std::fabs(v) < slack || std::fabs(t) < 0.01f || (v > 0.0f) == (t > 0.0f);
  };
  const float n = static_cast<float>(drops.size());
  for (float start = 0.0f; start < 360.0f; start += 0.05f) {
    bool all = true;
    for (size_t i = 0; i < drops.size() && all; ++i) {
      const float a = (start + static_cast<float>(i) * 360.0f / n) * 0.017453292f;
      all = fits(drops[i].dx, std::cos(a)) && fits(drops[i].dz, std::sin(a));
    }
    if (all) return true;
  }
  return false;
}

TEST(PickupsBoxRun, TheDemoBoxBreaksDropsFadesAndComesBack) {
  // pickupBox01's NetworkID in the demo scene.
  constexpr uint32_t kBoxId = 5603;
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  std::vector<std::string> failures;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  };
  int32_t phase = 0, shots = 0;
  // Each phase waits for its state by the clock (loads take time, not frames).
  CorvaneTest::WaitLimit wait;
  PickupsBox* box = nullptr;
  Character* player = nullptr;
  Character* made = nullptr;
  PluginNode* before = nullptr;
  NetworkManager* net = nullptr;
  uint32_t switchesAtDrop = 0;
  std::vector<uint8_t> firstMessage, threeMessage;
  std::vector<SentDrop> firstDrops;
  int32_t firstPickup = 0;
  const auto step = [&]() -> bool {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    CorvaneTest::HoldCreatures(game);
    PlayerSlot& slot = game->GetSlot(0);
    switch (phase) {
      case 0: {
        box = dynamic_cast<PickupsBox*>(scene->Find("pickupBox01"));
        net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
        if (!box || !net || !box->IsInScene() || box->GetBreaker(0).GetPieceCount() <= 0)
          return wait.Waiting("the demo box in the scene with its pieces");
        if (!player) {
          before = slot.pCharacter;
          player = dynamic_cast<Character*>(slot.GetCharacter());
          if (!player) {
            made = dynamic_cast<Character*>(GetPluginByName("Character"));
            if (!made) return false;
            scene->AddObject(made);
            made->AddRef();
            slot.pCharacter = made;
            player = made;
          }
        }
        if (!player->IsInScene()) return wait.Waiting("the player in the scene");
        // Solid once half of its appearing animation has run.
        if (!box->IsSolid()) return wait.Waiting("the box solid");
        box->AddRef();
        // Ten metres off: near the box, out of reach of its drops.
        player->SetPos(box->GetPos() + Vector3(10.0f, 0.0f, 0.0f));
        net->SetRole(true, false);
        ICombatMapActors* combat = GetCombatMapActors();
        check(combat && combat->IsPickupsBox(box) && combat->IsDestroyable(box), "the combat code does not see the box");
        check(combat && !combat->IsPickupsBox(dynamic_cast<GameActor*>(scene->Find("barrel01"))),
              "a barrel taken for a pick-up box");
        check(box->IsEnabled(), "InitialState 1 leaves the box off");
        box->Step(0.0f);
        check(box->IsSolid() && !box->GetObjectiveLock(), "the box did not turn solid");
        const uint32_t sentBefore = net->GetBitStreamSends();
        shots = ShootToPieces(box);
        check(shots == 2, "30 health took " + std::to_string(shots) + " pistol shots");
        check(box->GetBreaker(0).IsAllBroken(), "the mesh is not all broken");
        box->Step(0.0f);
        check(box->HasDropped(), "no drop after the break");
        check(net->GetBitStreamSends() == sentBefore + 1, "the drop was not sent once");
        if (net->GetBitStreamSends() != sentBefore + 1) return false;
        firstMessage = net->GetLastBitStream();
        switchesAtDrop = net->GetGameEventSends(5);
        uint32_t boxId = 0;
        check(Decode(firstMessage, &boxId, &firstDrops), "the message does not decode");
        check(boxId == kBoxId, "the message names box " + std::to_string(boxId));
        check(firstDrops.size() == 1, "one player near drops " + std::to_string(firstDrops.size()));
        check(box->GetDroppedPickupIds().size() == firstDrops.size(), "the box does not hold its drops");
        box->Step(0.0f);
        check(net->GetBitStreamSends() == sentBefore + 1, "a broken box dropped twice");
        if (firstDrops.empty() || box->GetDroppedPickupIds().empty()) return false;
        firstPickup = box->GetDroppedPickupIds()[0];
        phase = 1;
        wait = CorvaneTest::WaitLimit();
        return true;
      }
      case 1: {
        // The drop lies where the bytes say, from the next frame.
        PickupeableActor* pickup = FindPickup(firstPickup);
        if (!pickup || !pickup->IsInScene()) return wait.Waiting("the dropped pick-up in the scene");
        const Vector3 expected = box->GetPos() + Vector3(firstDrops[0].dx, 0.0f, firstDrops[0].dz);
        const Vector3 at = pickup->GetPos();
        check(std::fabs(at.x - expected.x) < 1e-4f && std::fabs(at.z - expected.z) < 1e-4f &&
                  std::fabs(at.y - box->GetPos().y) < 1e-4f,
              "the pick-up is not where the message puts it");
        const float r = std::hypot(firstDrops[0].dx, firstDrops[0].dz);
        check(r > 2.95f && r < 4.05f, "dropped " + std::to_string(r) + " m off");
        check(pickup->GetItemType() == firstDrops[0].item && (pickup->GetItemType() == 1 || pickup->GetItemType() == 6),
              "the pick-up's item is not the selection's");
        check(pickup->GetNetworkID() == static_cast<int32_t>(firstDrops[0].id), "the pick-up's id");
        check(pickup->IsDrop() && pickup->IsEnabled() && !pickup->IsSaveable(), "the pick-up is no live drop");
        check(std::string(pickup->GetName().c_str()) == "ZTemp/pickupBox01/pickups", "the pick-up's name");
        phase = 2;
        wait = CorvaneTest::WaitLimit();
        return true;
      }
      case 2: {
        // The pieces fade; the box switches itself off.
        if (box->IsEnabled()) return wait.Waiting("the box faded and switched off");
        // The host tells the others (game event 5) of each switch.
        check(net->GetGameEventSends(5) == switchesAtDrop + 1, "the host did not send the box's switching off once");
        check(box->GetScale().x == 0.0f, "an off box is still shown");
        check(ShootToPieces(box) == 10 && box->GetHealth() > 0.0f, "an off box takes hits");
        // Held, it never comes back.
        box->SetRespawnHold(true);
        box->Step(100.0f);
        check(!box->IsEnabled(), "a held box came back");
        box->SetRespawnHold(false);
        // ReSpawnTime 30 counts from the drop, through the fade.
        const float left = 30.0f - static_cast<float>(box->GetRespawnTimer()) * 1e-6f;
        check(left > 0.0f && left < 29.0f, "the respawn timer did not run from the drop");
        box->Step(left - 0.05f);
        check(!box->IsEnabled(), "back before ReSpawnTime");
        box->Step(0.1f);
        check(box->IsEnabled(), "not back after ReSpawnTime");
        const NetworkManager::GameEvent& on = net->GetLastGameEvent();
        check(net->GetGameEventSends(5) == switchesAtDrop + 2 && on.iEvent == 5 &&
                  on.iFirst == static_cast<int32_t>(kBoxId) && on.iSecond == 1,
              "the host did not send the box's switching on");
        check(box->GetDroppedPickupIds().empty(), "the box still holds its old drops");
        PickupeableActor* pickup = FindPickup(firstPickup);
        check(!pickup || !pickup->IsEnabled(), "the untaken drop is still on");
        phase = 3;
        wait = CorvaneTest::WaitLimit();
        return true;
      }
      case 3: {
        // The old drop leaves the scene.
        if (FindPickup(firstPickup)) return wait.Waiting("the old drop out of the scene");
        if (!box->IsSolid()) return wait.Waiting("the box back and solid");
        // Three players near, one more each: three drops 120 degrees apart.
        std::vector<Character*> extra;
        PluginNode* previous[3] = {game->GetSlot(1).pCharacter, game->GetSlot(2).pCharacter,
                                   game->GetSlot(3).pCharacter};
        game->GetSlot(3).pCharacter = nullptr;
        for (int32_t s = 1; s <= 2; ++s) {
          auto* c = dynamic_cast<Character*>(GetPluginByName("Character"));
          if (!c) return false;
          c->SetPos(box->GetPos() + Vector3(-12.0f, 0.0f, 8.0f * float(s)));
          game->GetSlot(s).pCharacter = c;
          extra.push_back(c);
        }
        SetProperty(Variant(1.0f), box, "AdditionalPerExtraPlayer");
        box->Step(0.0f);
        ShootToPieces(box);
        box->Step(0.0f);
        threeMessage = net->GetLastBitStream();
        for (int32_t s = 1; s <= 3; ++s) game->GetSlot(s).pCharacter = previous[s - 1];
        for (Character* c : extra) c->Release();
        SetProperty(Variant(0.0f), box, "AdditionalPerExtraPlayer");
        uint32_t boxId = 0;
        std::vector<SentDrop> drops;
        check(Decode(threeMessage, &boxId, &drops) && drops.size() == 3, "three players did not drop three");
        if (drops.size() == 3) {
          check(OnSpokes(drops), "the three drops are not 120 degrees apart");
          std::vector<SentDrop> turned = drops;
          std::swap(turned[1], turned[2]);
          check(!OnSpokes(turned), "the spoke check takes any order");
          check(drops[0].id != drops[1].id && drops[1].id != drops[2].id, "drops share an id");
        }

        // A client places the recorded drop; what it must refuse changes nothing.
        net->SetRole(false, true);
        const size_t held = box->GetDroppedPickupIds().size();
        check(net->ReceiveDropPickups(0, threeMessage.data(), threeMessage.size()), "the client refused the drop");
        check(box->GetDroppedPickupIds().size() == held + 3, "the client did not place three");
        const size_t placed = box->GetDroppedPickupIds().size();
        std::vector<uint8_t> cut(threeMessage.begin(), threeMessage.end() - 1);
        std::vector<uint8_t> badItem = threeMessage;
        badItem[6] = 15;  // the first record's item
        BitStream weapon;
        weapon.WriteU8(134);
        weapon.WriteU16(kBoxId);
        weapon.WriteU8(1);
        weapon.WriteU16(77);
        weapon.WriteU8(7);
        weapon.WriteU8(17);
        weapon.WriteU8(128);
        weapon.WriteU8(128);
        BitStream tooMany;
        tooMany.WriteU8(134);
        tooMany.WriteU16(kBoxId);
        tooMany.WriteU8(200);
        BitStream noBox;
        noBox.WriteU8(134);
        noBox.WriteU16(65535);
        noBox.WriteU8(0);
        const std::vector<uint8_t> refused[] = {cut, badItem, weapon.GetData(), tooMany.GetData(), noBox.GetData()};
        for (const std::vector<uint8_t>& bytes : refused)
          check(!net->ReceiveDropPickups(0, bytes.data(), bytes.size()), "a bad drop message was taken");
        check(!net->ReceiveDropPickups(2, threeMessage.data(), threeMessage.size()), "a drop from a client was taken");
        net->SetRole(true, false);
        check(!net->ReceiveDropPickups(1, threeMessage.data(), threeMessage.size()), "the host took a client's drop");
        check(box->GetDroppedPickupIds().size() == placed, "a refused drop placed pick-ups");
        net->SetRole(false, false);

        // The selection's setters: out of range refused (logged), names taken.
        const size_t lines = log.Lines().size();
        SetProperty(Variant(int32_t(15)), box, "ItemType", 2);
        SetProperty(Variant(int32_t(17)), box, "WeaponType", 2);
        SetProperty(Variant(int32_t(12)), box, "PowerUpType", 2);
        SetProperty(Variant(int32_t(4)), box, "GrenadeType", 2);
        SetProperty(Variant(int32_t(-1)), box, "ItemType", 3);
        check(box->GetItemType(2) == 0 && box->GetWeaponType(2) == 0 && box->GetPowerUpType(2) == 0 &&
                  box->GetGrenadeType(2) == 0 && box->GetItemType(3) == 0,
              "an out-of-range selection was taken");
        check(log.Lines().size() >= lines + 5, "out-of-range selections are not all logged");
        SetProperty(Variant("Sniper_Rifle"), box, "WeaponType", 2);
        SetProperty(Variant("Turret/Tesla"), box, "ItemType", 2);
        check(box->GetWeaponType(2) == 15 && box->GetItemType(2) == 13, "selections by name");
        SetProperty(Variant(int32_t(0)), box, "ItemType", 2);

        // A write of the same Enabled value still makes the box whole and unsolid.
        SetProperty(Variant(true), box, "Enabled");
        phase = 5;
        wait = CorvaneTest::WaitLimit();
        return true;
      }
      case 5: {
        if (!box->IsSolid()) return wait.Waiting("the box solid after Enabled was written");
        BulletRecord bullet;
        bullet.pWeapon = WeaponManager::Get()->FindWeapon("Desert_Eagle");
        bullet.vPosition = box->GetPos();
        bullet.vDirection = Vector3(0.0f, 0.0f, 1.0f);
        box->OnHit(HIT_SHOT, &bullet, 0);
        check(box->GetHealth() == 5.0f, "one shot left " + std::to_string(box->GetHealth()));
        SetProperty(Variant(true), box, "Enabled");
        check(box->GetHealth() == 30.0f && !box->IsSolid() && box->GetObjectiveLock(),
              "writing Enabled again did not reset the box");
        check(box->OnHit(HIT_SHOT, &bullet, 0) == 0 && box->GetHealth() == 30.0f, "an unsolid box took a shot");
        bullet.pWeapon = nullptr;
        phase = 4;
        return false;
      }
      default:
        return false;
    }
  };
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    if (step()) return true;
    // Let go in the last frame: the shut-down deletes the game's objects.
    if (net) net->SetRole(false, false);
    if (made) {
      if (Game* game = Game::Get()) game->GetSlot(0).pCharacter = before;
      made->Release();
    }
    if (box) box->Release();
    net = nullptr, made = nullptr, box = nullptr;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_EQ(phase, 4) << "stopped in phase " << phase;
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  size_t refusals = 0;
  for (const std::string& text : log.Texts())
    refusals += text.find("ReceiveDropPickups->ERROR") != std::string::npos ||
                        text.find("DropPickups->ERROR") != std::string::npos
                    ? 1
                    : 0;
  EXPECT_EQ(refusals, 7u) << "each refused message is logged once";
}

// The console demo: its blast breaks the demo box, which drops, and the demo
// door opens by Use and shuts again, without a script error.
TEST(PickupsBoxRun, TheConsoleDemoBreaksTheBoxAndWorksTheDoor) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  bool started = false, sawOpen = false, shutAgain = false, dropped = false;
  PickupsBox* box = nullptr;
  ActionableDoor* door = nullptr;
  CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    if (!started) {
      if (!box) {
        box = dynamic_cast<PickupsBox*>(scene->Find("pickupBox01"));
        door = dynamic_cast<ActionableDoor*>(scene->Find("door01"));
        if (!box || !door) return false;
        // Read after the run too: held until then.
        box->AddRef();
        door->AddRef();
      }
      if (!box->IsSolid()) return true;
      // Nobody near the door, which is automatic.
      if (auto* player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter()))
        player->SetPos(door->GetPos() + Vector3(0.0f, 0.0f, 20.0f));
      CorvaneTest::RunLine("gScriptManager.Run('boxdoor')");
      started = true;
      return true;
    }
    if (!door) return false;
    sawOpen = sawOpen || door->IsOpen();
    shutAgain = sawOpen && !door->IsOpen();
    dropped = box->HasDropped();
    if (!(dropped && shutAgain)) return true;
    // Let go in the last frame: the shut-down deletes the scene's objects.
    box->Release();
    door->Release();
    box = nullptr, door = nullptr;
    return false;
  }, 60);
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(dropped) << "the blast did not break the box";
  EXPECT_TRUE(sawOpen && shutAgain) << "the door did not open and shut";
  for (const std::string& text : log.Texts())
    EXPECT_FALSE(text.find("LUA") != std::string::npos && text.find("boxdoor") != std::string::npos) << text;
}

struct CountCase {
  int32_t near;
  float amount, perExtra;
  int32_t count;
};

TEST(PickupsBoxDrop, CountsFollowThePlayersNearWithinAByte) {
  const CountCase cases[] = {{1, 1.0f, 0.0f, 1},    {3, 1.0f, 1.0f, 3},  {0, 1.0f, 0.0f, 1},  {0, 1.0f, 2.0f, 0},
                             {4, 1.0f, 0.5f, 2},    {1, 0.5f, 0.0f, 0},  {4, 300.0f, 0.0f, 255},
                             {2, std::nanf(""), 1.0f, 0}};
  for (const CountCase& c : cases)
    EXPECT_EQ(PickupsBox::DropCount(c.near, c.amount, c.perExtra), c.count)
        << c.near << " near, " << c.amount << " + " << c.perExtra;
}

TEST(PickupsBoxDrop, RecordsAreReadWholeOrNotAtAll) {
  Corvane::Test::ScopedLogCapture log;
  BitStream good;
  good.WriteU8(2);
  good.WriteU16(10);
  good.WriteU8(9);  // grenade, with its type
  good.WriteU8(3);
  WriteQuantizedFloat(1.0f, -4.0f, 4.0f, 8, good);
  WriteQuantizedFloat(-4.0f, -4.0f, 4.0f, 8, good);
  good.WriteU16(11);
  good.WriteU8(1);
  WriteQuantizedFloat(4.0f, -4.0f, 4.0f, 8, good);
  WriteQuantizedFloat(0.0f, -4.0f, 4.0f, 8, good);
  std::vector<PickupsBox::DropRecord> records;
  ASSERT_TRUE(PickupsBox::ReadDrop(good, &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].iNetworkId, 10);
  EXPECT_EQ(records[0].iItemType, 9);
  EXPECT_EQ(records[0].iExtra, 3);
  EXPECT_NEAR(records[0].fDx, 0.9882f, 1e-4f);
  EXPECT_FLOAT_EQ(records[0].fDz, -4.0f);
  EXPECT_EQ(records[1].iItemType, 1);
  EXPECT_FLOAT_EQ(records[1].fDx, 4.0f);
  EXPECT_NEAR(records[1].fDz, 0.0157f, 1e-4f);
  // Cut anywhere, nothing is read.
  const std::vector<uint8_t>& bytes = good.GetData();
  for (size_t n = 0; n < bytes.size(); ++n) {
    BitStream cut(bytes.data(), n);
    std::vector<PickupsBox::DropRecord> none{PickupsBox::DropRecord{}};
    EXPECT_FALSE(PickupsBox::ReadDrop(cut, &none)) << n << " bytes";
    EXPECT_EQ(none.size(), 1u) << "the records were touched at " << n << " bytes";
  }
  // Values out of range.
  struct Bad {
    uint8_t item, extra;
  };
  for (const Bad& b : {Bad{15, 0}, Bad{255, 0}, Bad{7, 17}, Bad{8, 12}, Bad{9, 4}}) {
    BitStream bad;
    bad.WriteU8(1);
    bad.WriteU16(12);
    bad.WriteU8(b.item);
    bad.WriteU8(b.extra);
    bad.WriteU8(128);
    bad.WriteU8(128);
    EXPECT_FALSE(PickupsBox::ReadDrop(bad, nullptr)) << int(b.item) << "/" << int(b.extra);
  }
}

}  // namespace

// The yard's box, switched on by the yard's objective as the mission runs:
// shot to pieces, it drops what its selection holds.
TEST(PickupsBoxRun, TheYardBoxSwitchedOnByItsObjectiveDrops) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  PickupsBox* box = nullptr;
  bool objectiveOn = false, solid = false, broken = false, dropped = false, named = false;
  int32_t enabledEvents = 0;
  CorvaneTest::WaitLimit wait;
  CorvaneTest::RecordingObjectiveMessages recorder;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    if (!recorder.IsAttached()) recorder.Attach();
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    if (!wait.Waiting("the yard box broken and its drop")) return false;
    CorvaneTest::HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    Entity* objective = scene->Find("objYard");
    box = dynamic_cast<PickupsBox*>(scene->Find("yardBox"));
    if (!objective || !box) return false;
    // The yard's objective follows the gate's, which the player's walk into the yard would end.
    if (Entity* gate = scene->Find("objGate"); gate && !GetProperty(gate, "Ended").ToBool())
      SetProperty(Variant(true), gate, "Completed");
    objectiveOn = GetProperty(objective, "Enabled").ToBool();
    if (!objectiveOn || !box->IsEnabled()) return true;
    // The start switched the objective on once: one "enabled" event.
    const std::vector<uint32_t> words = recorder.EventWords();
    enabledEvents = static_cast<int32_t>(std::count(words.begin(), words.end(), 1u << 16 | 5401u));
    box->Step(0.0f);
    solid = box->IsSolid();
    if (!solid) return true;
    ShootToPieces(box);
    broken = box->GetBreaker(0).IsAllBroken();
    box->Step(0.0f);
    dropped = box->HasDropped() && !box->GetDroppedPickupIds().empty();
    named = scene->Find("ZTemp/yardBox/pickups") != nullptr;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(objectiveOn) << "the yard's objective did not start";
  EXPECT_EQ(enabledEvents, 1) << "objYard's enabled event";
  EXPECT_TRUE(solid);
  EXPECT_TRUE(broken);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(named);
}

// A box placed with default settings finds its own resources in the demo
// data: the skinned model with its appearing animation, the breakable mesh,
// the body and the explosion; it appears, then turns solid.
TEST(PickupsBoxRun, ADefaultBoxLoadsItsOwnResourcesFromTheDemo) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogCapture log;
  PickupsBox* box = nullptr;
  bool appearing = false, solid = false;
  // Loads take time, not frames: a wait ends by the run's clock.
  int32_t pieces = 0;
  float rise = 0.0f, risen = 0.0f;
  std::string model, mesh, body, effect;
  auto masterName = [](ResourceInstance* instance) {
    Resource* master = instance ? instance->GetMaster() : nullptr;
    return master ? std::string(master->GetName().c_str()) : std::string("(none)");
  };
  CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    if (!box) {
      box = dynamic_cast<PickupsBox*>(GetPluginByName("PickupsBox"));
      if (!box) return false;
      box->AddRef();
      box->SetPos(Vector3(-20.0f, 0.0f, -20.0f));
      SetProperty(Variant(true), box, "InitialState");
      scene->AddObject(box);
      return true;
    }
    if (!box->IsInScene()) return true;
    // Half of the one-second rise before it turns solid.
    if (!box->IsSolid()) {
      appearing = true;
      return true;
    }
    // The breakable mesh is cut into pieces once loaded.
    if (box->GetBreaker(0).GetPieceCount() <= 0) return true;
    // Read while the scene still holds the box's instances.
    model = masterName(box->GetResource(0));
    mesh = masterName(box->GetDestroyableMesh(0));
    body = masterName(box->GetDestroyablePhysicBody());
    effect = masterName(dynamic_cast<ResourceInstance*>(GetProperty(box, "ToExplodeEffect").ToObject()));
    pieces = box->GetBreaker(0).GetPieceCount();
    if (auto* skin = dynamic_cast<SkinModelInstance*>(box->GetResource(0))) {
      rise = skin->GetAnimationDuration(0);
      risen = skin->GetAnimationTime(0);
    }
    solid = box->IsSolid();
    // Let go in the last frame: the shut-down deletes the scene's objects.
    box->Release();
    return false;
  }, 60);
  Application::SetFixedFrameStep(0);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(model, "Items/Pickup_box_1");
  EXPECT_EQ(mesh, "models/Pickup_box_1/pickup_box_destroy.obj");
  EXPECT_EQ(body, "Physic/Box");
  EXPECT_EQ(effect, "FX/Items/Pickup_box_explosion");
  EXPECT_GT(pieces, 0) << "the breakable mesh has no pieces";
  EXPECT_TRUE(appearing) << "the box was solid at once";
  EXPECT_FLOAT_EQ(rise, 1.0f) << "no one-second appearing animation";
  EXPECT_GE(risen, 0.5f) << "solid before half of its rise";
  EXPECT_TRUE(solid);
  for (const std::string& text : log.Texts())
    EXPECT_FALSE(text.find("ERROR") != std::string::npos &&
                 (text.find("Pickup_box") != std::string::npos || text.find("Physic/Box") != std::string::npos))
        << text;
}

}  // namespace PickupsBoxRunTests
