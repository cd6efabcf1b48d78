-- The main menu's first panel over whatever runs, drawn by the menu framework
-- from the sprite gui/Flash/MainMenu: its panel slides in, idles and slides
-- out; its buttons light up under the mouse and press under a click.
-- gGUI.RemoveWidget('menusprite') takes it away.
gGUI.AddWidget('MenuSprite', 'menusprite', 0, 0, 0, 0, 'gui/Flash/MainMenu')
