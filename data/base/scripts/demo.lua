-- The demo script of the script list: turns a quarter around the up axis,
-- keeps what it computed in globals, and calls Angle() without arguments,
-- which writes the kernel's usage line to the log at Info level.
demoRuns = (demoRuns or 0) + 1
demoTurn = Angle(90, 0, 0)
demoYaw = GetYaw(demoTurn)
Angle()
