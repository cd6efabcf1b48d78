# corvane_library(<name> SOURCES ... [DEPS ...])
# One static library per source folder; the folder's parent is on the include path,
# so headers are included as "engine/foundation/PluginNode.h".
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corvane_sanitizer_env(<out>): the test properties of a sanitizer run: findings
# inside the system's libraries left out, and a time limit for its slowness
# (empty without a sanitizer). Given after a test's own properties, they win.
function(corvane_sanitizer_env out)
  set(properties)
  if(CORVANE_SANITIZE OR CORVANE_SANITIZE_THREAD)
    list(APPEND properties TIMEOUT 1200)
  endif()
  if(CORVANE_SANITIZE)
    list(APPEND properties ENVIRONMENT_MODIFICATION
         "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0")
  elseif(CORVANE_SANITIZE_THREAD)
    list(APPEND properties ENVIRONMENT_MODIFICATION
         "TSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp:second_deadlock_stack=1")
  endif()
  set(${out} ${properties} PARENT_SCOPE)
endfunction()

# corvane_test(<name> SOURCES ... DEPS ... [ENV <variable>=<value>] [LOCK <resource>])
# One GoogleTest binary per library, registered with CTest test by test. CTest
# runs tests side by side (ctest -j); tests naming the same lock (a fixed port,
# a display) run one at a time.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "ENV;LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/UserFoldersInit.cpp)
  # The user's folders stay inside the build tree.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/support/UserFoldersInit.cpp PROPERTIES COMPILE_DEFINITIONS
                              CORVANE_TEST_USER_FOLDER="${CMAKE_BINARY_DIR}/test-user")
  if(CORVANE_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/SanitizerInit.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Long enough for a wait stretched by a busy machine (tests/host/Waits.h);
  # a sanitizer's run raises it (corvane_sanitizer_env, applied after).
  set(properties TIMEOUT 360)
  if(ARG_ENV)
    list(APPEND properties ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  corvane_sanitizer_env(sanitizer)
  list(APPEND properties ${sanitizer})
  # Programs that run the game read the shader caches warm_shader_cache and
  # warm_gl_shader_cache fill first.
  if("wyx_root" IN_LIST ARG_DEPS OR "corvane_test_host" IN_LIST ARG_DEPS)
    list(APPEND properties FIXTURES_REQUIRED test_shader_cache)
  endif()
  # A parameter's value is left out of the test's name: values holding
  # pointers would name the test anew at every run.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NO_PRETTY_VALUES
                       DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
