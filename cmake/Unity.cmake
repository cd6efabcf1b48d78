# Test and benchmark sources the batched build (CORVANE_UNITY_BUILD) compiles
# on their own: they define file-local names that another source of their
# program defines too. Rather than adding to this list, a source can keep its
# own names (and its "using namespace" lines) in a namespace named after its
# file. The libraries and programs are never batched.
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

corvane_unity_alone(test_host tests/host/DecalPostHostTest.cpp)
# Includes the X11 headers, whose names clash with the engine's.
corvane_unity_alone(test_wyx tests/wyx/XScreen.cpp)

# Some sources define GL_GLEXT_PROTOTYPES before including the GL headers; a
# batch may include those headers first through another source.
foreach(target test_platform_d3d9 test_platform_d3dx)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE GL_GLEXT_PROTOTYPES=)
  endif()
endforeach()
