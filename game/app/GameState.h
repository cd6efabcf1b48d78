// The game's states, in the order their numbers give them.
#pragma once
#include <cstdint>

enum GameState : int32_t {
  GS_NONE = 0,
  GS_MENU = 1,
  GS_WAITING_FOR_GAME = 2,
  GS_CONNECTING = 3,
  GS_LOADING = 4,
  GS_GAME = 5,
  GS_HIGH_SCORES = 6,
  GS_COUNT = 7,
};
