-- The game's start script, run once the game object has started: the values
-- the match reads, the hooks the game calls around a mission and the map
-- list (the menus start its missions; "+map demo" opens the demo at once).
KILL_COMBO_TIME = 3.0
ComboPointsFactor = 10
FinalBlowPointsFactor = 1
-- Points per unit of damage by creature type + 1 (the zombies of type 5 give 2).
EnemyScoreTable = {0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 1}

-- The creature types the demo has models and values for: zombies (5), the
-- bayonet zombie (6) and the smaller chicken (12); the others look like 5,
-- and the two bosses (28, 35) spawned by the actions demo wear its model.
local CreatureModels = {[5] = "Characters/Zombie_Base", [6] = "Characters/Zombie_Bayonet",
                        [12] = "Characters/Zombie_Chicken", [28] = "Characters/Zombie_Base",
                        [35] = "Characters/Zombie_Base"}
-- Zombies (5) walk up to the nearest enemy player and strike from 1.2 m ("Melee - Walking");
-- bayonet zombies (6) shoot the shotgun's fan from 6 m, strafe and back off
-- ("Ranged - Waves"); chickens (12) follow their script AI.Script[12] ("Scripted").
-- The four player characters (0 to 3) have no AI of their own: their input drives them.
dofile('scripts/ai.lua')
-- The demo mission's lessons for a first-time player.
dofile('scripts/mission.lua')
-- A creature notices a player within its awareness (16 m; a spawner may scale it),
-- so the level's creatures leave a player alone until it comes near.
local CreatureValues = {[5] = {Health = 100, Speed = 2.5, AIType = 2, MeleeRange = 1.2, Awareness = 16},
                        [6] = {Health = 150, Speed = 2, AIType = 6, Weapon = 'Demo/Shotgun', ShootRange = 6,
                               Awareness = 16},
                        [12] = {Health = 40, Speed = 4, AIType = 18, Awareness = 12}}
-- The players wear the creature rig in a skin of their own.
for i = 0, 3 do
  CreatureValues[i] = {Health = 200, Speed = 5, AIType = 0}
  CreatureModels[i] = "Characters/Player"
end
-- Fills the character resource `this` as creature type i.
function ImportFromLua(i)
  this.ImportFromLua(i)
end

-- Creatures by name that enter play without AI ('None'): they stand and
-- face as they were spawned.
HeldCreatures = {}

-- The values of creature type i on `this` (a character resource while
-- importing, else a character entering play, which also gets its model).
function SetCreatureValues(i, player)
  local values = CreatureValues[i] or CreatureValues[5]
  this.Health = values.Health
  this.Speed = values.Speed
  if values.Awareness ~= nil then this.AwarenessRadius = values.Awareness end
  -- Shots leave blood on the creature and on what stands behind it.
  if i > 3 then this.SplatMaterial = gMaterialManager.Find('FX/Decals/Blood') end
  -- Players move by their input, not by a creature's AI.
  if values.AIType ~= nil and player == nil then
    this.AIType = HeldCreatures[this.Name] and 0 or values.AIType
  end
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
  if player and this.ChangeWeapon ~= nil then ArmPlayer() end
  -- A creature entering play: the mission's lessons watch how near it comes.
  if i > 3 and player == nil and this.PlayAnimLoop ~= nil then LessonsNote(this.Name) end
end

-- A player starts holding the pistol of slot 0, with the shotgun in slot 1;
-- it lobs grenades that burst into fire bombs where they land (F).
function ArmPlayer()
  local pistol = gWeaponManager.Find('Desert_Eagle')
  local shotgun = gWeaponManager.Find('Demo/Shotgun')
  local bomb = gWeaponManager.Find('Demo/Grenade')
  if bomb ~= nil then this.Grenade = bomb end
  if pistol == nil then return end
  this.Weapon = pistol
  if shotgun ~= nil then
    this.Weapon = shotgun
    this.ChangeWeapon(0)
  end
end

-- A character's voice: its cues (the players' call-outs, "ultra_attack_ready")
-- are counted and remembered; the sounds come with the audio.
Voice = {Count = 0}
function Voice.Play3D(cue)
  Voice.Count = Voice.Count + 1
  Voice.Last = cue
end

-- The model of creature type i on the character `this`, idling.
function LoadCreatureModel(i, variation)
  this._L = Voice
  this.Model = CreatureModels[i] or CreatureModels[5]
  this.PlayAnimLoop(0, 0, 0.2, 0)
end

gCharacterManager.ImportFromLua()

-- The actions of the demo's creature types (5, 6, 12, and the bosses 28 and
-- 35 that look like 5) and of the player types (0 to 3): id, priority,
-- animations and flags. The demo creatures' animations are 0 idle, 1 walk,
-- 2 flinch, 3 dash, 4 fall, 5 get up and 6 pose.
local ACTION_IDLE, ACTION_MOVE, ACTION_TURN = 0, 1, 31
local ANIM_IDLE, ANIM_WALK, ANIM_FLINCH, ANIM_DASH, ANIM_FALL, ANIM_GETUP, ANIM_POSE = 0, 1, 2, 3, 4, 5, 6
-- A player carries (19) a turret or a hostage, which is carried (28).
local ACTION_CARRY, ACTION_CARRIED = 19, 28
-- Lasting states run beside everything: timed effect, damage over time,
-- temperature, electrified, damage aura and irradiated.
local STATUS_ACTIONS = {9, 17, 18, 20, 24, 25}

local function Action(creatureType, id, priority, animations)
  local action = gActionsManager.RegisterAction(id, creatureType)
  action.Priority = priority
  for _, animation in ipairs(animations or {}) do action.AddAnimation(animation) end
  for _, status in ipairs(STATUS_ACTIONS) do action.AddCouple(status) end
  return action
end

local function DefineActions(creatureType, walkSpeed)
  local idle = Action(creatureType, ACTION_IDLE, 0, {ANIM_IDLE})
  idle.LoopedAnim = true
  idle.BlendTime = 0.2

  -- Move is continuous: it walks on between the creature's ticks while asked.
  -- The walk serves all four directions, so the move keeps the direction it is given.
  local move = Action(creatureType, ACTION_MOVE, 10, {ANIM_WALK, ANIM_WALK, ANIM_WALK, ANIM_WALK})
  move.LoopedAnim = true
  move.BlendTime = 0.2
  move.Continuous = true
  move.SetParam(0, walkSpeed)
  move.AddCouple(ACTION_TURN)
  move.AddCouple(30)

  local turn = Action(creatureType, ACTION_TURN, 20, {ANIM_IDLE, ANIM_IDLE})
  turn.SetParam(0, 90)
  turn.AddCouple(ACTION_MOVE)

  -- Evade to one side or the other, dash at twice the speed easing to normal
  -- (then 0.5 s of slow turning), interact with a hostage in reach.
  local evade = Action(creatureType, 2, 25, {ANIM_DASH, ANIM_DASH})
  local dash = Action(creatureType, 3, 25, {ANIM_DASH})
  dash.SetParam(0, 2)
  dash.SetParam(1, 0.5)
  dash.SetParam(2, 0.3)
  local interact = Action(creatureType, 4, 15, {ANIM_IDLE})
  interact.Continuous = true
  interact.SetParam(0, 1)
  interact.SetParam(1, 3)
  interact.SetParam(2, 60)
  local slowdown = Action(creatureType, 30, 5)
  slowdown.AddCouple(ACTION_MOVE)
  slowdown.AddCouple(ACTION_IDLE)

  -- Reactions: a flinch, a fall with getting up, a weapon change.
  Action(creatureType, 11, 35, {ANIM_FLINCH})
  local knock = Action(creatureType, 14, 35, {ANIM_FALL, ANIM_GETUP})
  knock.SetParam(0, 0.2)
  Action(creatureType, 10, 30, {ANIM_IDLE})

  -- Spawn briefly gets up (bosses fly their spawn camera path), the pose holds 2 s.
  local spawn = Action(creatureType, 12, 45, {ANIM_GETUP})
  spawn.SetParam(0, 0.3)
  spawn.AddCouple(ACTION_IDLE)
  spawn.AddCouple(ACTION_MOVE)
  spawn.AddCouple(ACTION_TURN)
  if creatureType == 28 or creatureType == 35 then spawn.SetParam(1, 1) end
  local pose = Action(creatureType, 15, 45, {ANIM_POSE})
  pose.SetParam(0, 2)

  -- Fade out over 2 s, then the character ends; play animation plays the pose once.
  local fade = Action(creatureType, 16, 40)
  fade.SetParam(0, 2)
  Action(creatureType, 27, 30, {ANIM_POSE})

  -- The lasting states.
  local timed = Action(creatureType, 9, 50)
  timed.SetParam(0, 2)
  timed.SetParam(1, 0.5)
  local poison = Action(creatureType, 17, 50)
  poison.SetParam(0, 3)
  Action(creatureType, 18, 50)
  local shock = Action(creatureType, 20, 50)
  shock.SetParam(0, 2)
  shock.Cooldown = 1
  local aura = Action(creatureType, 24, 50)
  aura.SetParam(0, 5)
  aura.SetParam(1, 2)
  local radiation = Action(creatureType, 25, 50)
  radiation.Refreshable = true
  radiation.SetParam(0, 3)
  for _, id in ipairs(STATUS_ACTIONS) do gActionsManager.GetAction(id, creatureType).SetCouplesFlags(-1, -1) end
end
-- Fighting: melee (5), charge (6) and shoot (7). The demo rig swings with
-- its idle and rushes with its walk.
local ACTION_MELEE, ACTION_CHARGE, ACTION_SHOOT, ACTION_BASH = 5, 6, 7, 45
local function DefineCombat(creatureType, player)
  local melee = gActionsManager.RegisterAction(ACTION_MELEE, creatureType)
  melee.Priority = 50
  melee.AddAnimation(0)
  melee.SetParam(1, 0.5)   -- the swing lasts half the animation
  melee.SetParam(2, 1)     -- a hit ends the swing
  melee.SetParam(3, 20)    -- damage
  melee.Cooldown = 0.5

  -- Rush 6 units along the heading and strike after 0.6 s in a 30 degree cone.
  for _, id in ipairs(player and {ACTION_CHARGE, ACTION_BASH} or {ACTION_CHARGE}) do
    local charge = gActionsManager.RegisterAction(id, creatureType)
    charge.Priority = 50
    charge.AddAnimation(1)
    charge.SetParam(0, 0.6)
    charge.SetParam(1, 6)
    charge.SetParam(2, 30)
    charge.Cooldown = 1
  end

  local shoot = gActionsManager.RegisterAction(ACTION_SHOOT, creatureType)
  shoot.Priority = 45
  if player then
    -- Any weapon, the pistol, the minigun: the idle stands in for the shot poses.
    for _ = 1, 3 do shoot.AddAnimation(0) end
    shoot.AddCouple(ACTION_MOVE)
  else
    shoot.AddAnimation(0)
    shoot.SetParam(0, 2)   -- fire for 2 s
    shoot.Cooldown = 1
    -- The bayonet zombie sweeps 30 degrees each way; the chicken tracks its target.
    if creatureType == 6 then shoot.SetParam(1, 30) end
    if creatureType == 12 then shoot.SetParam(1, -0.5) end
  end
end
-- Dying (13): the fall (the idle stands in), the loot half a second in, then
-- the body lies 2 s and fades over 2 s. Players also throw grenades (8).
local ACTION_GRENADE, ACTION_DIE = 8, 13
local function DefineDeath(creatureType, player)
  -- Pulled (21) toward a point; warp (26) fades out over 1 s, moves, fades in over 0.5 s.
  local pulled = gActionsManager.RegisterAction(21, creatureType)
  pulled.Priority = 80
  local warp = gActionsManager.RegisterAction(26, creatureType)
  warp.Priority = 80
  warp.AddAnimation(0)
  warp.SetParam(0, 1)
  warp.SetParam(1, 0.5)
  local die = gActionsManager.RegisterAction(ACTION_DIE, creatureType)
  die.Priority = 100
  die.AddAnimation(0)
  die.SetParam(0, 2)
  die.SetParam(1, 0.5)
  if player then
    -- Reload (22) plays the idle over the weapon's reload time; the ultra (23)
    -- lasts 2 s unless a camera path lasts longer.
    local reload = gActionsManager.RegisterAction(22, creatureType)
    reload.Priority = 35
    reload.AddAnimation(0)
    reload.AddCouple(ACTION_MOVE)
    local ultra = gActionsManager.RegisterAction(23, creatureType)
    ultra.Priority = 90
    ultra.AddAnimation(0)
    ultra.SetParam(0, 2)
    -- Changing weapon (10) takes the slot's weapon and plays the idle.
    local change = gActionsManager.RegisterAction(10, creatureType)
    change.Priority = 30
    change.AddAnimation(0)
    change.AddCouple(ACTION_MOVE)
    local grenade = gActionsManager.RegisterAction(ACTION_GRENADE, creatureType)
    grenade.Priority = 40
    grenade.AddAnimation(0)
    grenade.AddCouple(ACTION_MOVE)
  end
end
for _, t in ipairs({0, 1, 2, 3}) do DefineActions(t, 4); DefineCombat(t, true); DefineDeath(t, true) end
-- Players carry a turret taken from a pick-up (or a hostage), walking with
-- it, until the interact key sets it down ahead of them.
for _, t in ipairs({0, 1, 2, 3}) do
  local carry = gActionsManager.RegisterAction(ACTION_CARRY, t)
  carry.Priority = 20
  for _ = 1, 5 do carry.AddAnimation(0) end
  carry.AddCouple(ACTION_MOVE)
  carry.AddCouple(ACTION_TURN)
end
DefineActions(4, 2)
-- The hostage rides along with its carrier.
Action(4, ACTION_CARRIED, 20)
-- The creature types (the player types 0 to 3 have theirs above).
for t, values in pairs(CreatureValues) do
  if t > 3 then
    DefineActions(t, values.Speed)
    DefineCombat(t, false)
    DefineDeath(t, false)
  end
end
-- The turret (22) only turns and fires its clips; its AI is the turret's own
-- ("Turret"), its weapon comes with its turret type.
CreatureValues[22] = {Health = 300, Speed = 0, AIType = 16, ShootRange = 12}
DefineActions(22, 0)
DefineCombat(22, false)
DefineDeath(22, false)
DefineDeath(4, false)
DefineActions(35, 2.5)

-- The boss (28, looking like the zombie): an attack sequence (48) of wind-up,
-- a 2 s stomp whose area weapon fires every half second, and recovery; a
-- stage change (49) whose stage animations are the idle and the walk.
CreatureValues[28] = {Health = 500, Speed = 1.5}
DefineActions(28, 1.5)
DefineDeath(28, false)
local sequence = gActionsManager.RegisterAction(48, 28)
sequence.Priority = 60
for _, a in ipairs({0, 1, 0}) do sequence.AddAnimation(a) end
sequence.SetParam(0, 2)
sequence.SetParam(3, 0.5)
sequence.SetParam(4, 1)
sequence.Script = "BossState = state"
local stage = gActionsManager.RegisterAction(49, 28)
stage.Priority = 70
stage.AddAnimation(0)
stage.AddAnimation(1)
stage.SetParam(0, 1)       -- with the stage's camera path
stage.SetParam(2, 0.25)    -- stage 1's script a quarter second in
stage.Script = "BossStage = (BossStage or 0) + 1"
-- Its ranged attacks (7 and 35): the main weapon fires at the AI target,
-- its aim sweeping 40 degrees past its heading, through a wind-up (idle), a firing walk looped twice
-- and a recovery (idle); 35 fires the main weapon and the area weapon (the
-- fourth secondary slot) together straight ahead, one loop of the walk. The
-- script hears each stage: BossAttackStates collects them.
local attack = gActionsManager.RegisterAction(7, 28)
attack.Priority = 45
for _, a in ipairs({0, 1, 0}) do attack.AddAnimation(a) end
attack.SetParam(1, 2)      -- two loops of the firing animation
attack.SetParam(2, 1)      -- the main weapon
attack.SetParam(3, 2)      -- at the AI target, charging
attack.SetParam(4, 1)      -- animations at their own speed
attack.SetParam(5, 40)     -- sweeping 40 degrees one way (it aims at a target)
attack.Cooldown = 1
attack.Script = "BossAttackStates = (BossAttackStates or '') .. ActionParam.state"
local volley = gActionsManager.RegisterAction(35, 28)
volley.Priority = 45
volley.AddAnimation(1)
volley.SetParam(1, 1)
volley.SetParam(2, 1 + 16)  -- the main weapon and the fourth secondary one
volley.SetParam(4, 1)
volley.Cooldown = 1
gActionsManager.SortActions()
gActionsManager.Initialize()

-- The action effects: the demo has none of its own yet, so each launch is
-- counted per action and logged the first time ever (with its arguments as they came).
ActionFXCount = {}
ActionFXLogged = {}
function LaunchActionFX(id, bone, slot, duration)
  ActionFXCount[id] = (ActionFXCount[id] or 0) + 1
  if not ActionFXLogged[id] then
    ActionFXLogged[id] = true
    print('LaunchActionFX ' .. id .. ' ' .. bone .. ' ' .. slot .. ' ' .. duration)
  end
end
function HasActionFX(id, bone, slot, duration)
  return (ActionFXCount[id] or 0) > 0
end
function StopActionFX(id, slot, fade)
  ActionFXCount[id] = nil
end

-- Two of the demo's creatures are asked to move every 0.1 s (they walk once
-- the move action has its handler), by name: a walker that died is left out.
DemoWalkers = {}
function DemoWalk()
  local live = {}
  for _, name in ipairs(DemoWalkers) do
    local walker = gSceneManager.Find(name)
    if walker ~= nil and type(walker) ~= "number" and walker.Health > 0 then
      walker.RunAction(1)
      table.insert(live, name)
    end
  end
  DemoWalkers = live
  if #DemoWalkers > 0 then Delay(0.1, "DemoWalk()") end
end

-- The name of a character gGame.Spawn made, else nil.
local function SpawnedName(c)
  if c == nil or type(c) == "number" then return nil end
  return c.Name
end

-- Entering play: the game camera follows the local player; six creatures of
-- three types stand on the terrain north of the start, one of them in the pool,
-- all out of sight of the start checkpoint.
function LoadSceneScript()
  AI.Guard(gGame.Spawn("Zombie_Base", Vector3(-6, 0, 19), 180))
  gGame.Spawn("Zombie_Bayonet", Vector3(2, 0, 23), 200)
  gGame.Spawn("Zombie_Chicken", Vector3(0, 0, 20), 160)
  -- The one in the pool stands there: it would wade out and cross the level to the start.
  local wader = SpawnedName(gGame.Spawn("Zombie_Base", Vector3(4.6, 0, 14), 180))
  if wader ~= nil then HeldCreatures[wader] = true end
  DemoWalkers = {}
  for _, c in ipairs({gGame.Spawn("Zombie_Bayonet", Vector3(-5, 0, 28), 90),
                      gGame.Spawn("Zombie_Chicken", Vector3(3, 0, 30), 270)}) do
    local name = SpawnedName(c)
    if name ~= nil then table.insert(DemoWalkers, name) end
  end
  DemoWalk()
  -- The game camera centres a little ahead of the player, so that more of the
  -- way ahead shows than behind (the map sets its height and distance).
  local camera = gGame.GetCamera()
  if camera ~= nil and type(camera) ~= "number" then
    camera.MouseForwardOffset = 1.5
    camera.JoyForwardOffsetFactor = 1.5
  end
  -- A program test that needs the level without it sets DemoUltraOff first.
  if not DemoUltraOff then DemoUltraStart() end
  LessonsStart()
end

-- The ultra shot: at the west side one creature fires its fan of three
-- every second at three others, which show their health and bleed; the one
-- in the middle stands 3 units before a crate, which takes the blood behind
-- it; after 4 s the last is killed outright. The shooter carries a hit box
-- on its spine that passes the shots it takes on to it. The four have no AI,
-- so the fan keeps its aim.
DemoUltra = {}
function DemoUltraShoot()
  local u = DemoUltra
  if u.shooter == nil or type(u.shooter) == "number" or not gSceneManager.Find(u.shooterName) then return end
  u.shooter.ShootUltra(u.gun, Vector3(0, 1, -10), Vector3(0, 1, 0))
  u.shots = u.shots + 1
  if u.shots == 4 and gSceneManager.Find(u.lastName) then u.last.Kill() end
  Delay(1, "DemoUltraShoot()")
end
function DemoUltraStart()
  local u = DemoUltra
  u.gun = gWeaponManager.Find('Demo/UltraGun')
  u.shots = 0
  u.shooter = gGame.Spawn("Zombie_Bayonet", Vector3(-10, 0, 16), 0)
  if type(u.shooter) == "number" or u.gun == nil then return end
  u.shooterName = u.shooter.Name
  HeldCreatures[u.shooterName] = true
  u.targets = {}
  for _, x in ipairs({-10, -11.216, -8.784}) do
    local t = gGame.Spawn("Zombie_Bayonet", Vector3(x, 0, x == -10 and 23 or 22.894), 180)
    if type(t) ~= "number" then
      t.ShowHealth = true
      HeldCreatures[t.Name] = true
      table.insert(u.targets, t)
    end
  end
  u.last = u.targets[#u.targets]
  -- The crate behind the middle one takes its second decal.
  local crate = gSceneManager.Create('UltraCrate', 'MapActor')
  if type(crate) ~= "number" then
    crate.Pos = Vector3(-10, 0, 26)
    crate.ActivationType = 2
    crate.Resource[0] = gMeshResourceManager['Demo/Crate']
    crate.Resource[1] = gPhysicManager['Demo/CrateBody']
  end
  u.lastName = u.last and u.last.Name or ''
  local box = gSceneManager.Create('UltraHitBox', 'GameActorExtension')
  if type(box) ~= "number" then
    box.Owner = u.shooter
    box.Bone = 'Bip01 Spine1'
    box.PhysicBody = gPhysicManager.Find('Demo/HitBox')
    u.box = box
  end
  Delay(1, "DemoUltraShoot()")
end

-- Leaving play.
function FinalizeLua()
  DemoWalkers = {}
  DemoUltra = {}
  HeldCreatures = {}
  LessonsStop()
  -- The mission's waiting lines end with it.
  AI.ResetDialog()
end

-- An engine table of the values in order (keys "1", "2", ...).
local function List(...)
  local list = Struct()
  for i, value in ipairs({...}) do list[i] = value end
  return list
end

-- The power-up table: one row per power-up type, in type order (RATE_OF_FIRE_UP
-- to ULTRA_CHARGE_UP). Keys: "1" name, "2" effect code (the type + 1), "3"
-- factor (armour divides the damage taken by it), "4" seconds, "5" value, "6" start effect, "7" second effect, then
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
powerUps[9] = PowerUpRow('Armour', 9, 2.0, 15, 'FX/PowerUp/ARMOR')
powerUps[10] = PowerUpRow('Regeneration', 10, 2.0, 15, 'FX/PowerUp/REGENERATION_UP')
powerUps[11] = PowerUpRow('Double score', 11, 2.0, 20, 'FX/PowerUp/SCORE_UP')
powerUps[12] = PowerUpRow('Ultra charge', 12, 2.0, 20, 'FX/PowerUp/ULTRA_CHARGE_UP')
gGame.SetPowerUps(powerUps)

-- Map names, each followed by the letters of its game modes (C Coop, D
-- Deathmatch, T Team Deathmatch, F CTF). Three campaigns of three episodes,
-- each the demo mission under its own texts (loc/map_list_*.script).
gGame.SetMapList(List("demo", "C", "demo", "C", "demo", "C", "demo", "C", "demo", "C", "demo", "C", "demo", "C",
                      "demo", "C", "demo", "C"))

-- The loot a dead creature drops (`this`): the demo counts the drops.
DropCount = 0
function Drop()
  DropCount = DropCount + 1
end
