/*
 * Holds the texts for creature types and AI types, each found by using the type's value as the
 * index. Both tables end in a null, so they can be walked without their counts, while GetName
 * checks the range before it reads. The order of the entries has to agree with the numeric
 * constants and tests in the header.
 */
#include "game/characters/CreatureTypes.h"

namespace CreatureTypes {

// Moving or inserting an entry renames every type after it: index 4 must stay the hostage, 22 the
// turret, and 28, 30, 33, 34 and 35 the bosses. An entry too many fails to compile, but one too
// few just leaves an extra null at the end.
const char* const NAMES[COUNT + 1] = {
    "Player_Cuban",       "Player_American",    "Player_English",        "Player_Chinese",
    "Hostage_Vederu",     "Zombie_Base",        "Zombie_Bayonet",        "Zombie_Evasive",
    "Zombie_Radioactive", "Zombie_Sergeant",    "Zombie_Dictator",       "Zombie_General",
    "Zombie_Chicken",     "Zombie_Kamikaze",    "Zombie_Farmer_Rifle",   "Zombie_Farmer_Trident",
    "Martian_Shield",     "Martian_Tank",       "Martian_UFO",           "Zombie_Cart",
    "Martian_Teleporter", "Trap",               "Turret",                "Martian_Pod",
    "Zombie_Astronaut",   "Zombie_Coffin",      "Martian_Crater",        "Martian_Rover",
    "Boss_Mars",          "Undefined",          "Boss_Cemetery",         "Zombieficator",
    "CommDevice",         "Boss_Pumpkin",       "Boss_Jazzy",            "Boss_Fred",
    nullptr};

// Values run from 0 for "None" to 18 for "Scripted"; a new entry needs AI_TYPE_COUNT raised with
// it.
const char* const AI_TYPE_NAMES[AI_TYPE_COUNT + 1] = {"None",
                                                      "Idle",
                                                      "Melee - Walking",
                                                      "Melee - Running",
                                                      "Melee - Evading",
                                                      "Melee - Shield Wielding",
                                                      "Ranged - Waves",
                                                      "Ranged - Stay Away",
                                                      "Ranged - Teleport",
                                                      "Ranged - Shield Wielding",
                                                      "Ranged - Melee",
                                                      "Trap",
                                                      "Wanderer",
                                                      "Kamikaze",
                                                      "Hold ground ranged",
                                                      "Hold ground melee",
                                                      "Turret",
                                                      "Assist friends",
                                                      "Scripted",
                                                      nullptr};

// The range test also turns -1 and NONE (36) into null, so callers must be ready for a null name.
const char* GetName(int32_t type) { return type >= 0 && type < COUNT ? NAMES[type] : nullptr; }

}  // namespace CreatureTypes
