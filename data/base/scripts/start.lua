-- The game's start script, run once the game object has started: the values
-- the match reads, the hooks the game calls around a mission, the map list,
-- and (with no menus yet) the first mission of the game mode.
KILL_COMBO_TIME = 3.0
ComboPointsFactor = 10
FinalBlowPointsFactor = 1

-- Entering play: with no player characters yet, the game camera looks
-- through the level's fixed camera node "overview".
function LoadSceneScript()
  local camera = gGame.GetCamera()
  if type(camera) ~= "number" and gSceneManager.Find('overview') then
    camera.SetCamera('overview', 0)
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
