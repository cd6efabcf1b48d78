# Layering check: a file of a library includes headers of its own tier and the
# tiers below it, never of a tier above. Upward calls go through interfaces the
# lower library declares (a ServiceSlot the higher one fills at start-up).
# Usage: cmake -DSOURCE_DIR=<tree> -P CheckLayering.cmake   (fails on a violation)

# Lowest first; "|" joins the libraries of one tier. The longest folder that a
# path starts with gives its tier. The game's rooms stack above the game object;
# "game" stands for any other game folder, which only the top may include.
set(TIERS
  "platform"
  "engine/foundation"
  "engine/resources"
  "engine/script"
  "engine/render"
  "engine/render/dx9|engine/ui"
  "engine/models"
  "engine/physics|engine/audio"
  "menuframework"
  "game/app"
  "game/characters"
  "game/weapons"
  "game/ai|game/mapobjects"
  "game/logic|game/effects"
  "game/menus"
  "game/net|game")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(FOLDERS "")
set(FOLDER_TIERS "")
set(tier 0)
foreach(entry IN LISTS TIERS)
  string(REPLACE "|" ";" members "${entry}")
  foreach(folder IN LISTS members)
    list(APPEND FOLDERS "${folder}")
    list(APPEND FOLDER_TIERS ${tier})
  endforeach()
  math(EXPR tier "${tier} + 1")
endforeach()

# The tier of a path below SOURCE_DIR into out, or -1 outside every listed folder.
function(tier_of path out)
  set(best -1)
  set(bestLength 0)
  list(LENGTH FOLDERS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET FOLDERS ${i} folder)
    string(LENGTH "${folder}" length)
    string(FIND "${path}" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER bestLength)
      list(GET FOLDER_TIERS ${i} best)
      set(bestLength ${length})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

set(violations 0)
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/platform/*.h" "${SOURCE_DIR}/platform/*.cpp"
     "${SOURCE_DIR}/engine/*.h" "${SOURCE_DIR}/engine/*.cpp"
     "${SOURCE_DIR}/menuframework/*.h" "${SOURCE_DIR}/menuframework/*.cpp"
     "${SOURCE_DIR}/game/*.h" "${SOURCE_DIR}/game/*.cpp")
foreach(source IN LISTS sources)
  tier_of("${source}" own)
  if(own EQUAL -1)
    message(SEND_ERROR "${source}: its folder has no place in the layering table (cmake/CheckLayering.cmake)")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    tier_of("${header}" target)
    if(target GREATER own)
      message(SEND_ERROR "${source} includes \"${header}\" of a higher library")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} layering violation(s)")
endif()
list(LENGTH sources checked)
message(STATUS "layering holds (${checked} files)")
