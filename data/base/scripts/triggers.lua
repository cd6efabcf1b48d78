-- Level triggers in the demo mission: a 6 m square area trigger round the
-- player, its outline on the ground red until a player is inside, then green;
-- walking back in after leaving (or staying 4 s) spawns a zombie at its far
-- corner. A timer trigger says the time every 5 s and a condition trigger
-- says once when the player's health first drops below its start.
dofile('scripts/demokit.lua')
if DemoKit.InMission('triggers') then
  local player = gGame.GetLocalPlayer()
  local p = player and player.Pos or Vector3(0, 0, 0)
  local area = gSceneManager.Create('demoArea', 'AreaTrigger')
  area.Pos = Vector3(p.x + 6, 0, p.z)
  area.FormType = 1
  area.AreaSize = 36
  area.ConditionToCheck = 0
  area.Cooldown = 4
  area.EnableGroundMesh = true
  area.OnEnter = "print('demoArea: entered by ' .. tostring(Player.Name)); " ..
                 "DemoKit.Spawn(5, Pos.x + 3, Pos.z + 3, 180, 2)"
  area.OnLeave = "print('demoArea: left')"
  area.Enabled = true

  local timer = gSceneManager.Create('demoTimer', 'TimerTrigger')
  timer.InitialTimerThreshold = 5
  timer.Script = "DemoTicks = (DemoTicks or 0) + 5; print('demoTimer: ' .. DemoTicks .. ' s')"
  timer.Enabled = true

  local health = player and player.Health or 0
  local watch = gSceneManager.Create('demoWatch', 'ConditionTrigger')
  watch.Frequency = 0.5
  watch.Condition = "gGame.GetLocalPlayer() ~= nil and gGame.GetLocalPlayer().Health < " .. health
  watch.Script = "print('demoWatch: the player is hurt')"
  watch.InitialState = true
  print('triggers: walk into the red square to the east')
end
