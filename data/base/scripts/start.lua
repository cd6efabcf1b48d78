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
-- Zombies (5) walk up to the nearest enemy player and strike ("Melee - Walking").
local CreatureValues = {[5] = {Health = 100, Speed = 2.5, AIType = 2}, [6] = {Health = 150, Speed = 2},
                        [12] = {Health = 40, Speed = 4}}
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
  if values.AIType ~= nil then this.AIType = values.AIType end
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

-- Two of the demo's creatures are asked to move every 0.1 s (they walk once
-- the move action has its handler).
DemoWalkers = {}
function DemoWalk()
  for _, walker in ipairs(DemoWalkers) do
    if type(walker) ~= "number" then walker.RunAction(1) end
  end
  if #DemoWalkers > 0 then Delay(0.1, "DemoWalk()") end
end

-- Entering play: with no player characters yet, the game camera looks
-- through the level's fixed camera node "overview"; six creatures of three
-- types stand on the terrain, one of them in the pool.
function LoadSceneScript()
  local camera = gGame.GetCamera()
  if type(camera) ~= "number" and gSceneManager.Find('overview') then
    camera.SetCamera('overview', 0)
  end
  gGame.Spawn("Zombie_Base", Vector3(-2, 0, 0), 180)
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

-- Map names, each followed by the letters of its game modes (C Coop, D
-- Deathmatch, T Team Deathmatch, F CTF).
gGame.SetMapList(List("demo", "C"))
gGame.StartFirstMap()
