# Sources the batched build (CORVANE_UNITY_BUILD) compiles on their own: they
# define file-local names that another source of their target defines too.
# corvane_unity_alone(<target> <source, relative to the project>...)
function(corvane_unity_alone target)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(source ${ARGN})
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
                 PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

if(NOT CORVANE_UNITY_BUILD)
  return()
endif()

corvane_unity_alone(engine_foundation engine/foundation/Reflection.cpp)
corvane_unity_alone(engine_physics engine/physics/PhysicBodyInstance.cpp)
corvane_unity_alone(engine_render
  engine/render/ParticleMaterial.cpp
  engine/render/ImageLoaderJPEG.cpp
  engine/render/Texture.cpp)
corvane_unity_alone(engine_render_dx9 engine/render/dx9/RendererDXDraw.cpp)
corvane_unity_alone(game_ai game/ai/BehaviorsTarget.cpp game/ai/BehaviorsRanged.cpp)
corvane_unity_alone(game_app game/app/Precache.cpp)
corvane_unity_alone(game_characters
  game/characters/Player.cpp
  game/characters/CharacterHits.cpp
  game/characters/CharacterDamage.cpp)
corvane_unity_alone(game_characters_actions
  game/characters/actions/CarryActions.cpp
  game/characters/actions/ReactionActions.cpp
  game/characters/actions/BossAttackAction.cpp
  game/characters/actions/MeleeActions.cpp
  game/characters/actions/DeathActions.cpp
  game/characters/actions/UtilityActions.cpp)
corvane_unity_alone(game_effects game/effects/BloodEffects.cpp game/effects/MeshBullet.cpp)
corvane_unity_alone(game_mapobjects
  game/mapobjects/ActionableActor.cpp
  game/mapobjects/CreatureSpawner.cpp
  game/mapobjects/PickupeableActor.cpp)
corvane_unity_alone(game_menus game/menus/GUIPause.cpp game/menus/GUIPlayer.cpp game/menus/GUIObjectives.cpp
  game/menus/GUIMinimap.cpp game/menus/GUIOptions.cpp)
corvane_unity_alone(game_net game/net/ObjectiveMessages.cpp)
corvane_unity_alone(makedemo tools/makedemo/DemoLevels.cpp tools/makedemo/DemoMission.cpp tools/makedemo/DemoFrontEnd.cpp
  tools/makedemo/DemoHud.cpp)
corvane_unity_alone(platform_d3dx platform/d3dx/CompilerProcess.cpp)
corvane_unity_alone(test_foundation
  tests/engine/foundation/ServiceSlotTest.cpp
  tests/engine/foundation/LocksTest.cpp
  tests/engine/foundation/PluginTreeTest.cpp)
corvane_unity_alone(test_game_ai tests/game/ai/TargetBehaviorTest.cpp)
corvane_unity_alone(test_game_effects tests/game/effects/DecalsRunTest.cpp)
corvane_unity_alone(test_game_logic tests/game/logic/ObjectiveRunTest.cpp tests/game/logic/ObjectiveEndsTest.cpp)
corvane_unity_alone(test_game_characters
  tests/game/characters/CharacterTest.cpp
  tests/game/characters/HitsTest.cpp
  tests/game/characters/CombatInPlayTest.cpp
  tests/game/characters/SpawnTest.cpp)
corvane_unity_alone(test_game_characters_actions
  tests/game/characters/actions/HandlersTest.cpp
  tests/game/characters/actions/ReceivedActionsTest.cpp)
corvane_unity_alone(test_game_mapobjects tests/game/mapobjects/TurretAndItemsRunTest.cpp
  tests/game/mapobjects/PickupsBoxRunTest.cpp)
corvane_unity_alone(test_host
  tests/host/DecalPostHostTest.cpp
  tests/host/FrontEndHostTest.cpp
  tests/host/DepthPassHostTest.cpp
  tests/host/GameHostTest.cpp
  tests/host/GameRendererHostTest.cpp
  tests/host/AreaTriggerHostTest.cpp
  tests/host/DemoMissionHostTest.cpp
  tests/host/InGameScreensHostTest.cpp)
corvane_unity_alone(test_physics_tsan engine/physics/PhysicBodyInstance.cpp)
corvane_unity_alone(test_platform_d3d9 tests/platform/d3d9/GLContextTest.cpp)
corvane_unity_alone(test_platform_d3dx tests/platform/d3dx/GlContextTest.cpp)
corvane_unity_alone(test_render
  tests/engine/render/HeightmapMaterialTest.cpp
  tests/engine/render/ParticleMaterialTest.cpp)
corvane_unity_alone(test_resources tests/engine/resources/PathTest.cpp tests/engine/resources/EntityActorTest.cpp)
corvane_unity_alone(test_ui tests/engine/ui/InputWindowTest.cpp tests/engine/ui/InputTest.cpp)
corvane_unity_alone(test_wyx
  tests/wyx/GameCameraRunTest.cpp
  tests/wyx/InputRunTest.cpp
  tests/wyx/MapRunTest.cpp
  tests/wyx/RenderViewTest.cpp
  tests/wyx/XScreen.cpp
  tests/wyx/NetworkPlayTest.cpp
  tests/wyx/InGameRunTest.cpp)
corvane_unity_alone(test_game_net tests/game/net/GameMessagesTest.cpp)
corvane_unity_alone(test_models tests/engine/models/SkinCalCheckTest.cpp)
# Some sources define GL_GLEXT_PROTOTYPES before including the GL headers; a
# batch may include those headers first through another source.
foreach(target platform_d3d9 test_platform_d3d9 test_platform_d3dx)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE GL_GLEXT_PROTOTYPES=)
  endif()
endforeach()
