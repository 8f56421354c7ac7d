# The permission check of the command bridge. Everything that links velto_core gets it.
add_library(velto_acl STATIC ${CMAKE_CURRENT_LIST_DIR}/src/acl.cpp)
target_include_directories(velto_acl PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(velto_acl PUBLIC kalmir_asio nlohmann_json::nlohmann_json)
kalmir_warnings(velto_acl)
target_link_libraries(velto_core INTERFACE velto_acl)

if(KALMIR_BUILD_TESTS)
  kalmir_add_gtest(acl_tests PREFIX acl. SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/acl_test.cpp LIBS velto_acl)
endif()

# Semantic versions: the program's own and the updater's.
add_library(velto_semver STATIC ${CMAKE_CURRENT_LIST_DIR}/src/semver.cpp)
target_include_directories(velto_semver PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(velto_semver PUBLIC kalmir_asio nlohmann_json::nlohmann_json)
kalmir_warnings(velto_semver)
target_link_libraries(velto_core INTERFACE velto_semver)
