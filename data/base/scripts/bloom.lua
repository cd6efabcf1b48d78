-- Switches the post process's bloom on: bright parts of the picture (fire,
-- lights) glow over their surroundings, with the level's bloom values.
gPostProcess.EnableBloom = true
