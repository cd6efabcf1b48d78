-- The pick-ups demo (console: gScriptManager.Run('pickups')): beside the
-- local player a minigun, a rate-of-fire power-up and grenades to pick up,
-- and a minigun turret of the player's team that fires at a zombie ahead of it.
dofile('scripts/demokit.lua')
if not DemoKit.InMission('pickups') then return end
local player = gGame.GetLocalPlayer()
if player == nil or player == 0 then
  print('pickups: no local player')
  return
end
local at = player.Pos

local function Pickup(item, x, z, kind, value)
  local p = gGame.SpawnDrop(Vector3(at.x + x, 0, at.z + z), item)
  if p == nil or p == 0 then return nil end
  if kind then p[kind] = value end
  p.OnPickupRemove = false
  p.ReSpawnTime = 15
  return p
end
Pickup('Weapon', 3, 0, 'WeaponType', 'Minigun')
Pickup('PowerUp', -3, 0, 'PowerUpType', 'RATE_OF_FIRE_UP')
Pickup('Grenade', 0, 3, 'GrenadeType', 'Standard/1_Throwable')
Pickup('Turret/Minigun', 0, -3)

local turret = DemoKit.Spawn(22, at.x + 6, at.z + 6, 0, player.TeamID)
turret.TurretType = 'Minigun'
DemoKit.Spawn(5, at.x + 6, at.z + 14, 180, player.TeamID + 1)
print('pickups: a minigun, a power-up, grenades and a turret item; a turret at work')
