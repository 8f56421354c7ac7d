# kalmir_add_gtest(<target> PREFIX <test-prefix> SOURCES <files...> [LIBS <targets...>]
#                  [TIMEOUT <seconds>]): a GoogleTest program with the project's warnings,
# its cases registered with CTest as <test-prefix><Suite>.<Case>.
function(kalmir_add_gtest target)
  cmake_parse_arguments(arg "" "PREFIX;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT arg_PREFIX OR NOT arg_SOURCES)
    message(FATAL_ERROR "kalmir_add_gtest(${target}): PREFIX and SOURCES are needed")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS} GTest::gtest_main)
  kalmir_warnings(${target})
  set(properties)
  if(arg_TIMEOUT)
    set(properties PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${arg_PREFIX} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
