# kivo_add_gtest_files(TARGET LABEL ROOT SOURCES...): one CTest entry per test
# source file, named LABEL/<path under ROOT>, that runs TARGET filtered to the
# suites the file defines (parameterised instances included). The suite names
# are read from the sources at configure time; editing a source re-configures.
#
# Where KIVO_<LABEL>_CASES_PER_PROCESS is set, a file with more cases than that
# is run as several entries (LABEL/<path>/<i>of<n>), each one gtest shard of
# the file, so that the longest files do not hold up a parallel run. Each entry
# costs its number of cases, which makes CTest start the largest entries first
# when it has no timings of its own (a fresh build).
function(kivo_add_gtest_files target label root)
  set(per_process "${KIVO_${label}_CASES_PER_PROCESS}")
  foreach(src ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(READ ${src} content)
    string(REGEX MATCHALL "(^|\n)(TEST|TEST_F|TEST_P|TYPED_TEST)\\([ \t\r\n]*[A-Za-z_0-9]+" hits "${content}")
    set(suites "")
    foreach(hit ${hits})
      string(REGEX REPLACE ".*\\([ \t\r\n]*" "" suite "${hit}")
      list(APPEND suites ${suite})
    endforeach()
    if(NOT suites)
      continue()
    endif()
    list(LENGTH hits cases)
    list(REMOVE_DUPLICATES suites)
    set(filter "")
    foreach(suite ${suites})
      string(APPEND filter "${suite}.*:*/${suite}.*:")
    endforeach()
    file(RELATIVE_PATH rel ${root} ${src})
    string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
    set(shards 1)
    if(per_process AND cases GREATER per_process)
      math(EXPR shards "(${cases} + ${per_process} - 1) / ${per_process}")
    endif()
    if(shards EQUAL 1)
      add_test(NAME ${label}/${name} COMMAND ${target} --gtest_filter=${filter})
      set_tests_properties(${label}/${name} PROPERTIES LABELS ${label} COST ${cases})
      continue()
    endif()
    math(EXPR cost "(${cases} + ${shards} - 1) / ${shards}")
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      set(entry ${label}/${name}/${n}of${shards})
      add_test(NAME ${entry} COMMAND ${target} --gtest_filter=${filter})
      set_tests_properties(${entry} PROPERTIES LABELS ${label} COST ${cost}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endforeach()
endfunction()
