-- The AI demo, in the demo mission: three zombies ("Melee - Walking") stand
-- north of the court wall, east of its doorway, and a chicken of another team
-- waits in the court straight behind the wall from them. Told to go for it, the
-- zombies find their way through the doorway on the path grid instead of
-- walking into the wall. The court door opens for players only, so the demo
-- holds it open.
AIDemo = {bait = gGame.Spawn("Zombie_Chicken", Vector3(25, 0, -23), 0), zombies = {}}
for i = 0, 2 do
  AIDemo.zombies[#AIDemo.zombies + 1] = gGame.Spawn("Zombie_Base", Vector3(26 - i, 0, -15 + i), 180)
end

-- The spawns enter the scene with the next frames; then they get their orders.
function AIDemoOrders()
  local bait = AIDemo.bait
  if type(bait) == "number" then return end
  -- The bait waits where it is: no patrol of its type's script.
  bait.AIType = 0
  bait.Speed = 0
  bait.TeamID = 1
  local door = gSceneManager.Find('door01')
  if door then
    door.Automatic = false
    door.Open = true
  end
  for _, zombie in ipairs(AIDemo.zombies) do
    if type(zombie) ~= "number" then
      local ai = zombie.GetAI()
      if type(ai) ~= "number" then ai.SetTarget(bait) end
    end
  end
end
Delay(0.5, "AIDemoOrders()")
