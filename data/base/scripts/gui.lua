-- A demo screen on the GUI's root: a panel with a title, a button and a line
-- graph fed with a wave. Control+F9 starts the profiler's recording and
-- Control+F11 shows its panel (the frame-time graph; point at it for the
-- report of a frame). Run gGUI.RemoveWidget('demoPanel') etc. to clear it.
gGUI.AddWidget('Rect', 'demoPanel', 40, 40, 440, 330, '')
gGUI.AddWidget('Text', 'demoTitle', 60, 50, 400, 30, 'Corvane widgets')
gGUI.AddWidget('Button', 'demoButton', 60, 100, 160, 40, 'A button')
gGUI.AddWidget('LineGraph', 'demoGraph', 110, 180, 340, 160, '')
local t = 0
while gGUI.AddGraphValue('demoGraph', 9 + 7 * math.sin(t) + 3 * math.sin(t * 3.1)) do
  t = t + 0.15
  Sleep(0.03)
end
