# kalmir_vpn: the daemon client, its connection task and the nine native commands.
# Platform-neutral: everything platform-specific comes through kalmir::transport.
set(_vpn_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(kalmir_vpn STATIC
  ${_vpn_dir}/src/vpn_sync.cpp
  ${_vpn_dir}/src/vpn_records.cpp
  ${_vpn_dir}/src/vpn_client.cpp
  ${_vpn_dir}/src/vpn_commands.cpp)
target_include_directories(kalmir_vpn PUBLIC ${_vpn_dir}/src)
target_link_libraries(kalmir_vpn PUBLIC kalmir::transport velto_core)
kalmir_warnings(kalmir_vpn)

if(KALMIR_BUILD_TESTS)
  # Records, arguments, the queue, the lock, the reply slot: no daemon needed.
  add_executable(vpn_unit_tests
    ${_vpn_dir}/tests/vpn_records_test.cpp
    ${_vpn_dir}/tests/vpn_sync_test.cpp
    ${_vpn_dir}/tests/vpn_client_test.cpp
    ${_vpn_dir}/tests/vpn_dispatch_test.cpp)
  target_link_libraries(vpn_unit_tests PRIVATE kalmir_vpn GTest::gtest_main)
  kalmir_warnings(vpn_unit_tests)
  gtest_discover_tests(vpn_unit_tests TEST_PREFIX "vpn." DISCOVERY_TIMEOUT 60)

  # Against kalmird-sim over a real socket; needs the harness (POSIX only).
  if(TARGET kalmir_sim_harness AND EXISTS ${_vpn_dir}/tests/vpn_daemon_test.cpp)
    add_executable(vpn_daemon_tests ${_vpn_dir}/tests/vpn_daemon_test.cpp)
    target_link_libraries(vpn_daemon_tests PRIVATE kalmir_vpn kalmir_sim_harness GTest::gtest_main)
    kalmir_warnings(vpn_daemon_tests)
    gtest_discover_tests(vpn_daemon_tests TEST_PREFIX "vpn.daemon." DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 180)
  endif()
endif()
