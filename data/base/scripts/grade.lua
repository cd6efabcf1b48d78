-- The demo colour correction "Demo/Grade" from the user data list: prints what
-- the list gave it, then switches on its third layer. Each change asks the
-- post process (once it is set up) to apply the level's correction again.
local grade = gUserDataManager.Find('Demo/Grade')
Print('Demo/Grade: bloom intensity ' .. grade.BloomIntensity .. ', layer 0 contrast ' .. grade.Contrast_0 ..
      ', layer 1 gamma ' .. grade.Gamma_1)
grade.Enabled_2 = true
grade.Opacity_2 = 0.25
Print('Demo/Grade: layer 2 ' .. (grade.Enabled_2 and 'on' or 'off') .. ' at opacity ' .. grade.Opacity_2)
