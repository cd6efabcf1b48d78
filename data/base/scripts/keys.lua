-- The demo's key bindings: V loads the lit demo scene and looks through its
-- camera (the script "view"), M prints the mouse position. Codes 97 to 122
-- stand for the letters, so F1 to F11 (112 to 122) cannot be bound apart.
gInput.BindKey(gInput.V, "gScriptManager.Run('view')")
gInput.BindKey(gInput.M, "Print('mouse at ' .. gInput.MouseX .. ', ' .. gInput.MouseY)")
