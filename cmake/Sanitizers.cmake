# Every program of a -DCORVANE_SANITIZE=ON build carries the sanitizer
# runtime's defaults (platform/os/SanitizerOptions.cpp): the tests, the
# programs they start and the game itself.
function(corvane_sanitizer_defaults dir)
  set(source ${PROJECT_SOURCE_DIR}/platform/os/SanitizerOptions.cpp)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${source})
      # Compiled on its own, so the batches of a unity build stay as they are.
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    corvane_sanitizer_defaults(${subdir})
  endforeach()
endfunction()

if(CORVANE_SANITIZE)
  corvane_sanitizer_defaults(${PROJECT_SOURCE_DIR})
endif()
