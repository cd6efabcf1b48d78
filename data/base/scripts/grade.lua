-- The demo colour correction "Demo/Grade" from the user data list: switches on
-- its third layer at a quarter opacity. Each change asks the post process
-- (once it is set up) to apply the level's correction again.
local grade = gUserDataManager.Find('Demo/Grade')
grade.Enabled_2 = true
grade.Opacity_2 = 0.25
-- The demo mission's grade "Demo/MissionGrade": its cold layer (a blue tint of
-- each colour's lightness) comes on, and the post process grades the picture.
local mission = gUserDataManager.Find('Demo/MissionGrade')
if mission then mission.Enabled_1 = true end
gPostProcess.EnableColorCorrection = true
