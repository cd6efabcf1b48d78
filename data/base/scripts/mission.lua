-- The demo mission's lessons: how to fire, reload, dash and throw a grenade,
-- each told once (Texts of loc/texts_*.script, the player's language), at the
-- moment it helps. The mission's scene starts them (LoadSceneScript) and the
-- objectives name some of them (OnActivate).
Lessons = {Told = {}, Epoch = 0, Creatures = {}}

-- Tells the lesson of key unless it was told in this mission.
-- A lesson goes before the mission's other waiting lines: it is for now.
function Lesson(key)
  if Lessons.Told[key] then return end
  Lessons.Told[key] = true
  local line = tostring(Texts[key] or key)
  AI.Dialog[#AI.Dialog + 1] = line
  table.insert(AI.MissionDialogQueue, 1, line)
  if not AI.MissionDialogShowing then AI.NextMissionDialog() end
end

-- The local player's live character, else nil.
local function LocalPlayer()
  local player = gGame.GetLocalPlayer()
  if player == nil or type(player) == 'number' or player.Health <= 0 then return nil end
  return player
end

-- The creatures that entered play, by name (SetCreatureValues notes them).
function LessonsNote(name)
  if name ~= nil then Lessons.Creatures[name] = true end
end

-- How many living creatures of another team stand within 5 m and within 12 m of the player.
local function CreaturesNear(player)
  local close, around, p = 0, 0, player.Pos
  for name in pairs(Lessons.Creatures) do
    local c = gSceneManager.Find(name)
    if c == nil or type(c) == 'number' then
      Lessons.Creatures[name] = nil
    elseif c.Health > 0 and c.TeamID ~= player.TeamID then
      local at = c.Pos
      local d = math.sqrt((at.x - p.x) ^ 2 + (at.z - p.z) ^ 2)
      if d < 5 then close = close + 1 end
      if d < 12 then around = around + 1 end
    end
  end
  return close, around
end

-- Twice a second while the mission runs: what the player faces now.
function LessonsWatch(epoch)
  if epoch ~= Lessons.Epoch then return end
  local player = LocalPlayer()
  if player ~= nil then
    local close, around = CreaturesNear(player)
    -- The crate broken, its shots spent: the clip before the fight.
    local box = gSceneManager.Find('yardBox')
    local broken = box ~= nil and type(box) ~= 'number' and type(box.Health) == 'number' and box.Health <= 0
    if broken then Lesson('tipReload') end
    if close > 0 then Lesson('tipDash') end
    if around > 1 then Lesson('tipGrenade') end
  end
  Delay(0.5, 'LessonsWatch(' .. epoch .. ')')
end

-- Entering play: nothing told yet.
function LessonsStart()
  Lessons.Epoch = Lessons.Epoch + 1
  Lessons.Told = {}
  Delay(0.5, 'LessonsWatch(' .. Lessons.Epoch .. ')')
end

-- Leaving play: the watch ends.
function LessonsStop()
  Lessons.Epoch = Lessons.Epoch + 1
end
