# The permission check of the command bridge. Everything that links velto_core gets it.
add_library(velto_acl STATIC ${CMAKE_CURRENT_LIST_DIR}/src/acl.cpp)
target_include_directories(velto_acl PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(velto_acl PUBLIC kalmir_asio nlohmann_json::nlohmann_json)
kalmir_warnings(velto_acl)
target_link_libraries(velto_core INTERFACE velto_acl)

if(KALMIR_BUILD_TESTS)
  add_executable(acl_tests ${CMAKE_CURRENT_LIST_DIR}/tests/acl_test.cpp)
  target_link_libraries(acl_tests PRIVATE velto_acl GTest::gtest_main)
  kalmir_warnings(acl_tests)
  gtest_discover_tests(acl_tests TEST_PREFIX acl. DISCOVERY_TIMEOUT 60)
endif()

# Semantic versions: the program's own and the updater's.
add_library(velto_semver STATIC ${CMAKE_CURRENT_LIST_DIR}/src/semver.cpp)
target_include_directories(velto_semver PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(velto_semver PUBLIC kalmir_asio nlohmann_json::nlohmann_json)
kalmir_warnings(velto_semver)
target_link_libraries(velto_core INTERFACE velto_semver)
