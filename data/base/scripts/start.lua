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
