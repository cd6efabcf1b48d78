// The quit signals' clock and the program's deadline after them (the flag
// itself is Os.h's QuitRequested).
#pragma once

namespace Platform {

// What the program is busy with (a phase and a name, both texts that live as
// long as the program, or null): the deadline's line names it.
void SetQuitStage(const char* phase, const char* name = nullptr);
// Seconds since the first quit signal (-1 before one came, or after ClearQuitRequest).
float SecondsSinceQuitSignal();
// The program's own guarantee (installed once, by the program): when it still
// runs `seconds` after the first quit signal, it ends at once with status
// 128 + SIGTERM; a second signal more than half a second after the first
// ends it at once too.
void InstallQuitDeadline(float seconds);
// The deadline a setting gives (the text of CORVANE_QUIT_DEADLINE, or null):
// a finite number of seconds above 0, else fallback; a bad text is reported
// on stderr.
float QuitDeadlineSetting(const char* text, float fallback);

}  // namespace Platform
