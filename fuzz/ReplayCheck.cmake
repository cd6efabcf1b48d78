# The replay driver's own test, run with the toy target:
#   cmake -DTOY=<fuzz_replay_toy> -DWORK=<scratch folder> -P ReplayCheck.cmake
# Every seed and the asked number of mutations run, the same inputs every run;
# a target failing on a seed or on a mutation ends the program abnormally,
# names the input and saves it, and the saved input fails again alone.
if(NOT TOY OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DTOY=<program> -DWORK=<folder> -P ReplayCheck.cmake")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/safe" "${WORK}/seedcrash" "${WORK}/mutationcrash" "${WORK}/empty")
file(WRITE "${WORK}/safe/a" "ok-first-seed-0123")
file(WRITE "${WORK}/safe/b" "ok-second-seed-abcdef")
file(WRITE "${WORK}/seedcrash/a" "ok-first-seed-0123")
file(WRITE "${WORK}/seedcrash/b" "CRASH-now")
file(WRITE "${WORK}/mutationcrash/t" "T-seed-0123456789")

function(replay out_result out_text)
  execute_process(COMMAND "${TOY}" ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

# Harmless input: everything runs, and the same inputs each time.
replay(result output --mutations 300 "${WORK}/safe")
string(REGEX MATCH "2 seeds and 300 mutations passed \\(inputs digest ([0-9a-f]+)\\)" found "${output}")
if(NOT result EQUAL 0 OR NOT found)
  message(FATAL_ERROR "a harmless run failed (${result}):\n${output}")
endif()
set(digest "${CMAKE_MATCH_1}")
replay(result output --mutations 300 "${WORK}/safe")
string(REGEX MATCH "inputs digest ([0-9a-f]+)" found "${output}")
if(NOT result EQUAL 0 OR NOT CMAKE_MATCH_1 STREQUAL digest)
  message(FATAL_ERROR "a second run fed other inputs (${digest}):\n${output}")
endif()
replay(result output --mutations 300 --seed 7 "${WORK}/safe")
string(REGEX MATCH "inputs digest ([0-9a-f]+)" found "${output}")
if(NOT result EQUAL 0 OR CMAKE_MATCH_1 STREQUAL digest)
  message(FATAL_ERROR "another random seed fed the same inputs:\n${output}")
endif()

# A run that must end abnormally with the given text in its output.
function(expect_failure what pattern)
  replay(result output ${ARGN})
  if(result EQUAL 0 OR NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "${what} (${result}):\n${output}")
  endif()
endfunction()

# A failing seed.
expect_failure("a failing seed did not fail the run" "failed on seed [^\n]*seedcrash/b"
               --mutations 10 --artifact "${WORK}/seed-artifact" "${WORK}/seedcrash")
file(READ "${WORK}/seed-artifact" saved)
if(NOT saved STREQUAL "CRASH-now")
  message(FATAL_ERROR "the saved input is not the failing seed: '${saved}'")
endif()

# A failure only a mutation finds; its saved input fails again alone.
expect_failure("a failing mutation did not fail the run" "failed on mutation [0-9]+ \\(of [^\n]*mutationcrash/t\\)"
               --mutations 300 --artifact "${WORK}/mutation-artifact" "${WORK}/mutationcrash")
file(READ "${WORK}/mutation-artifact" saved)
string(LENGTH "${saved}" length)
if(length GREATER 2 OR NOT saved MATCHES "^T")
  message(FATAL_ERROR "the saved input is not the failing mutation: '${saved}'")
endif()
expect_failure("the saved input did not fail again" "failed on seed [^\n]*mutation-artifact"
               --mutations 0 "${WORK}/mutation-artifact")

# No seeds is an error, not a pass.
expect_failure("a run without seeds passed" "no seed files" "${WORK}/empty")
expect_failure("a run on a missing folder passed" "cannot read the seeds" "${WORK}/missing")
file(REMOVE_RECURSE "${WORK}")
