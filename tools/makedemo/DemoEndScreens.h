// The end screens' demo data: the credits of the four languages
// (loc/credits.<code>.txt, UTF-8, '$' before a heading), the credits
// background, the ending picture and the mission-complete stamp.
#pragma once
#include <string>

bool WriteDemoEndScreens(const std::string& folder);
