-- The game's start script, run once the game object has started: the values
-- the match reads, the hooks the game calls around a mission, the map list,
-- and (with no menus yet) the first mission of the game mode.
KILL_COMBO_TIME = 3.0
ComboPointsFactor = 10
FinalBlowPointsFactor = 1

-- The creature types the demo has models and values for: zombies (5), the
-- bayonet zombie (6) and the smaller chicken (12); the others look like 5.
local CreatureModels = {[5] = "Characters/Zombie_Base", [6] = "Characters/Zombie_Bayonet",
                        [12] = "Characters/Zombie_Chicken"}
-- Zombies (5) walk up to the nearest enemy player and strike from 1.2 m ("Melee - Walking");
-- bayonet zombies (6) shoot the shotgun's fan from 6 m, strafe and back off
-- ("Ranged - Waves"); chickens (12) follow their script AI.Script[12] ("Scripted").
dofile('scripts/ai.lua')
local CreatureValues = {[5] = {Health = 100, Speed = 2.5, AIType = 2, MeleeRange = 1.2},
                        [6] = {Health = 150, Speed = 2, AIType = 6, Weapon = 'Demo/Shotgun', ShootRange = 6},
                        [12] = {Health = 40, Speed = 4, AIType = 18}}
-- Fills the character resource `this` as creature type i.
function ImportFromLua(i)
  this.ImportFromLua(i)
end

-- The values of creature type i on `this` (a character resource while
-- importing, else a character entering play, which also gets its model).
function SetCreatureValues(i, player)
  local values = CreatureValues[i] or CreatureValues[5]
  this.Health = values.Health
  this.Speed = values.Speed
  -- Players move by their input, not by a creature's AI.
  if values.AIType ~= nil and player == nil then this.AIType = values.AIType end
  -- A character entering play (not a resource being filled) gets its weapon and reaches.
  if this.PlayAnimLoop ~= nil then
    if values.Weapon ~= nil then this.Weapon = gWeaponManager.Find(values.Weapon) end
    if values.ShootRange ~= nil then this.ShootRange = values.ShootRange end
    if values.MeleeRange ~= nil then this.MeleeRange = values.MeleeRange end
  end
  if this.PlayAnimLoop ~= nil and CreatureModels[i] ~= nil then
    local model = this.Model
    if model == nil or model == 0 then LoadCreatureModel(i, 0) end
  end
end

-- The model of creature type i on the character `this`, idling.
function LoadCreatureModel(i, variation)
  this.Model = CreatureModels[i] or CreatureModels[5]
  this.PlayAnimLoop(0, 0, 0.2, 0)
end

gCharacterManager.ImportFromLua()

-- The actions of the demo's creature types (5, 6, 12) and of the player
-- types (0 to 3): id, priority, animations and flags. The demo rig's
-- animations are 0 idle and 1 walk.
local ACTION_IDLE, ACTION_MOVE, ACTION_TURN = 0, 1, 31
-- Beside idling and moving, a player may start carrying (19) and the hostage
-- being carried (28).
local ACTION_CARRY, ACTION_CARRIED = 19, 28
local function DefineActions(creatureType, walkSpeed, carryCouple)
  local idle = gActionsManager.RegisterAction(ACTION_IDLE, creatureType)
  idle.Priority = 0
  idle.LoopedAnim = true
  idle.BlendTime = 0.2
  idle.AddAnimation(0)
  idle.SetCouplesFlags(0, 0)
  if carryCouple then idle.AddCouple(carryCouple) end

  -- Move is continuous: it walks on between the creature's ticks while asked.
  local move = gActionsManager.RegisterAction(ACTION_MOVE, creatureType)
  move.Priority = 10
  move.LoopedAnim = true
  move.BlendTime = 0.2
  move.Continuous = true
  -- The walk serves all four directions, so the move keeps the direction it is given.
  for _ = 1, 4 do move.AddAnimation(1) end
  move.SetParam(0, walkSpeed)
  move.AddCouple(ACTION_TURN)
  if carryCouple then move.AddCouple(carryCouple) end

  local turn = gActionsManager.RegisterAction(ACTION_TURN, creatureType)
  turn.Priority = 20
  turn.AddAnimation(0)
  turn.AddAnimation(0)
  turn.SetParam(0, 90)
  turn.AddCouple(ACTION_MOVE)

  -- Fade out over 2 s, then the character ends; play animation plays the idle once.
  local fade = gActionsManager.RegisterAction(16, creatureType)
  fade.Priority = 40
  fade.SetParam(0, 2)
  local play = gActionsManager.RegisterAction(27, creatureType)
  play.Priority = 30
  play.AddAnimation(0)
end
for _, t in ipairs({0, 1, 2, 3}) do DefineActions(t, 4, ACTION_CARRY) end
DefineActions(4, 2, ACTION_CARRIED)
for t, values in pairs(CreatureValues) do DefineActions(t, values.Speed) end
gActionsManager.SortActions()
gActionsManager.Initialize()

-- The action effects: the demo has none of its own yet, so each launch is
-- counted per action and logged the first time.
ActionFXCount = {}
function LaunchActionFX(id, bone, slot, duration)
  local count = (ActionFXCount[id] or 0) + 1
  ActionFXCount[id] = count
  if count == 1 then print('LaunchActionFX ' .. id .. ' ' .. bone .. ' ' .. slot .. ' ' .. duration) end
end
function HasActionFX(id, bone, slot, duration)
  return (ActionFXCount[id] or 0) > 0
end
function StopActionFX(id, slot, fade)
  ActionFXCount[id] = nil
end

-- Two of the demo's creatures are asked to move every 0.1 s (they walk once
-- the move action has its handler).
DemoWalkers = {}
function DemoWalk()
  for _, walker in ipairs(DemoWalkers) do
    if type(walker) ~= "number" then walker.RunAction(1) end
  end
  if #DemoWalkers > 0 then Delay(0.1, "DemoWalk()") end
end

-- Entering play: the game camera follows the local player; six creatures of
-- three types stand on the terrain, one of them in the pool.
function LoadSceneScript()
  AI.Guard(gGame.Spawn("Zombie_Base", Vector3(-6, 0, -3), 180))
  gGame.Spawn("Zombie_Bayonet", Vector3(2, 0, 1), 200)
  gGame.Spawn("Zombie_Chicken", Vector3(0, 0, -2), 160)
  gGame.Spawn("Zombie_Base", Vector3(4.6, 0, -8), 180)
  DemoWalkers = {gGame.Spawn("Zombie_Bayonet", Vector3(-5, 0, 6), 90),
                 gGame.Spawn("Zombie_Chicken", Vector3(3, 0, 8), 270)}
  DemoWalk()
end

-- Leaving play.
function FinalizeLua()
  DemoWalkers = {}
end

-- An engine table of the values in order (keys "1", "2", ...).
local function List(...)
  local list = Struct()
  for i, value in ipairs({...}) do list[i] = value end
  return list
end

-- The power-up table: one row per power-up type, in type order (RATE_OF_FIRE_UP
-- to ULTRA_CHARGE_UP). Keys: "1" name, "2" effect code (the type + 1), "3"
-- factor, "4" seconds, "5" value, "6" start effect, "7" second effect, then
-- attached effect and bone pairs from "8".
local function PowerUpRow(name, code, factor, seconds, startEffect)
  return List(name, code, factor, seconds, 10, startEffect, '')
end
local powerUps = Struct()
powerUps[1] = PowerUpRow('Rapid fire', 1, 1.5, 10, 'FX/PowerUp/RATE_OF_FIRE_UP')
powerUps[2] = PowerUpRow('Sharp eye', 2, 2.0, 10, 'FX/PowerUp/ACCURACY_UP')
powerUps[3] = PowerUpRow('Heavy rounds', 3, 1.5, 10, 'FX/PowerUp/WEAPON_DAMAGE_UP')
powerUps[4] = PowerUpRow('Iron fist', 4, 2.0, 10, 'FX/PowerUp/MELEE_DAMAGE_UP')
powerUps[5] = PowerUpRow('Repel rounds', 5, 2.0, 10, 'FX/PowerUp/REPEL_AMMO')
powerUps[6] = PowerUpRow('Swift', 6, 1.3, 10, 'FX/PowerUp/SPEED_UP')
powerUps[7] = PowerUpRow('Quick aim', 7, 1.5, 10, 'FX/PowerUp/AIMING_SPEED_UP')
powerUps[8] = PowerUpRow('Revenge', 8, 1.0, 15, 'FX/PowerUp/REVENGE_EXPLOSION')
powerUps[9] = PowerUpRow('Armour', 9, 0.5, 15, 'FX/PowerUp/ARMOR')
powerUps[10] = PowerUpRow('Regeneration', 10, 2.0, 15, 'FX/PowerUp/REGENERATION_UP')
powerUps[11] = PowerUpRow('Double score', 11, 2.0, 20, 'FX/PowerUp/SCORE_UP')
powerUps[12] = PowerUpRow('Ultra charge', 12, 2.0, 20, 'FX/PowerUp/ULTRA_CHARGE_UP')
gGame.SetPowerUps(powerUps)

-- Map names, each followed by the letters of its game modes (C Coop, D
-- Deathmatch, T Team Deathmatch, F CTF).
gGame.SetMapList(List("demo", "C"))
gGame.StartFirstMap()
