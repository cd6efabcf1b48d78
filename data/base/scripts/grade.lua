-- The demo colour correction "Demo/Grade" from the user data list: switches on
-- its third layer at a quarter opacity. Each change asks the post process
-- (once it is set up) to apply the level's correction again.
local grade = gUserDataManager.Find('Demo/Grade')
grade.Enabled_2 = true
grade.Opacity_2 = 0.25
