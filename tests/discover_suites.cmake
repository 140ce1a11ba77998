# Run after a test program is linked: lists its cases and writes CTEST_FILE,
# which declares ctest tests that each run cases of one suite one after
# another in one process: the whole suite ("Suite.*"), or, with CASES set, at
# most CASES of its cases at a time ("Suite.*[1/3]", "Suite.*[2/3]", ...;
# "Suite.Case" for one).
# A test's cost is COST plus its number of cases, so ctest starts the long
# ones first.
# Each test writes what its cases did to RESULTS/<program>-<test>.xml.
# FIXTURES, when given, names the ctest fixtures each test requires.
#   cmake -D PROGRAM=... -D WORKING_DIRECTORY=... -D TIMEOUT=... -D CASES=... -D COST=...
#         -D CTEST_FILE=... -D RESULTS=... [-D FIXTURES=...] -P discover_suites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  OUTPUT_VARIABLE listed
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listed}${errors}")
endif()

# The comments name the type or value of a parameterised case and may hold
# any character: only the names are kept.
string(REGEX REPLACE "[ ]*#[^\n]*" "" listed "${listed}")
string(REGEX REPLACE "[;\\[\\]]" "" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")

# A case run alone that skips itself shows as skipped; in a run of several
# its skip is in the output, and the others still pass or fail.
set(skipped "")
if(CASES EQUAL 1)
  set(skipped "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ")
endif()
set(fixtures "")
if(FIXTURES)
  set(fixtures "FIXTURES_REQUIRED [==[${FIXTURES}]==] ")
endif()
set(declarations "")
get_filename_component(program_name "${PROGRAM}" NAME)
macro(declare_test name filter count)
  math(EXPR cost "${COST} + ${count}")
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" result_file "${program_name}-${name}")
  string(APPEND declarations
    "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==] --gtest_also_run_disabled_tests "
    "[==[--gtest_output=xml:${RESULTS}/${result_file}.xml]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] "
    "${skipped}${fixtures}TIMEOUT ${TIMEOUT} COST ${cost})\n")
endmacro()

set(suite "")
set(cases "")
macro(declare_suite)
  list(LENGTH cases count)
  if(CASES EQUAL 1)
    foreach(case IN LISTS cases)
      declare_test("${suite}.${case}" "${suite}.${case}" 1)
    endforeach()
  elseif(count GREATER 0 AND (CASES EQUAL 0 OR count LESS_EQUAL CASES))
    declare_test("${suite}.*" "${suite}.*" ${count})
  elseif(count GREATER 0)
    math(EXPR parts "(${count} + ${CASES} - 1) / ${CASES}")
    foreach(part RANGE 1 ${parts})
      math(EXPR first "(${part} - 1) * ${CASES}")
      list(SUBLIST cases ${first} ${CASES} chosen)
      list(LENGTH chosen chosenCount)
      list(TRANSFORM chosen PREPEND "${suite}.")
      list(JOIN chosen ":" filter)
      declare_test("${suite}.*[${part}/${parts}]" "${filter}" ${chosenCount})
    endforeach()
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    # Taken before declaring the last suite, whose regular expressions
    # overwrite the match.
    set(next_suite "${CMAKE_MATCH_1}")
    declare_suite()
    set(suite "${next_suite}")
    set(cases "")
  elseif(line MATCHES "^  ([^ ]+)$")
    list(APPEND cases "${CMAKE_MATCH_1}")
  endif()
endforeach()
declare_suite()
file(WRITE "${CTEST_FILE}" "${declarations}")
