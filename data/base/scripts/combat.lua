-- The combat demo (console: gScriptManager.Run('combat')): on the mission's
-- map a turret fires its clips, a bayonet zombie shoots sweeping its aim, a
-- chicken tracks its target, a zombie swings in melee and another charges,
-- each at dummies of the other team that only count hits; the boss runs
-- its attack sequence, its stage change and its two ranged attacks in turn.
dofile('scripts/demokit.lua')
if not DemoKit.InMission('combat') then return end
local gun = gWeaponManager.Find('Desert_Eagle')

local function Spawn(creatureType, x, z, yaw, team)
  local c = DemoKit.Spawn(creatureType, x, z, yaw, team)
  c.AIType = 0
  return c
end
local function Dummy(x, z)
  local d = Spawn(5, x, z, 180, 1)
  d.Invulnerable = true
  return d
end

local turret = Spawn(22, -8, 0, 0, 2)
turret.TurretType = 'Minigun'
Dummy(-8, 8)
local sweeper = Spawn(6, -3, 0, 0, 2)
sweeper.Weapon = gun
Dummy(-3, 8)
local tracker = Spawn(12, 2, 0, 0, 2)
tracker.Weapon = gun
Dummy(2, 8)
local fighter = Spawn(5, 6, 0, 0, 2)
Dummy(6, 1.2)
local charger = Spawn(6, 10, 0, 0, 2)
Dummy(10, 4)
-- The boss: the pistol in hand for its attacks (7 sweeping at its target, 35
-- a volley with the area weapon), its area weapon (the shotgun's blast) in
-- the fourth secondary slot.
local boss = Spawn(28, 0, 14, 180, 2)
boss.Weapon = gun
local blast = gWeaponManager.Find('Shotgun')
if blast then pcall(function() boss.SecondaryWeapons[3] = blast end) end
print('combat: turret, sweep, tracking, melee, charge and the boss')

local names = {turret.Name, sweeper.Name, tracker.Name, fighter.Name, charger.Name}
local function Alive()
  for _, n in ipairs(names) do if not gSceneManager.Find(n) then return false end end
  return true
end
local elapsed, next = 0, 0
while Alive() and elapsed < 30 do
  if elapsed >= next then
    turret.RunAction(7, 0)
    sweeper.RunAction(7, 0)
    tracker.RunAction(7, 0)
    fighter.RunAction(5, 0)
    charger.RunAction(6, 0)
    if gSceneManager.Find(boss.Name) then
      -- Every other turn the attack sequence, between them the stage change and the two ranged attacks.
      local turn = math.floor(next / 3) % 6
      if turn % 2 == 0 then boss.RunAction(48)
      elseif turn == 1 then boss.RunActionInt(49, 0, 1)
      elseif turn == 3 then boss.RunAction(7, 180)
      else boss.RunAction(35, 180) end
    end
    next = next + 3
  end
  elapsed = elapsed + gApplication.GetDT()
  Sleep(0)
end
print('combat: done')
