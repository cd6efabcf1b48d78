-- The game's start script, run once the game object has started: the values
-- the match reads, the hooks the game calls around a mission, the map list,
-- and (with no menus yet) the first mission of the game mode.
KILL_COMBO_TIME = 3.0
ComboPointsFactor = 10
FinalBlowPointsFactor = 1

-- Entering play: the game camera looks over the demo level.
function LoadSceneScript()
  local camera = gGame.GetCamera()
  if type(camera) ~= "number" then
    camera.Pos = Vector3(0, 8, -18)
    camera.Rot = Quaternion(0.173648, 0, 0, 0.984808)
  end
end

-- Leaving play.
function FinalizeLua()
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
