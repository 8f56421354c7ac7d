# kalmir_vpn: the daemon client, its connection task and the nine native commands.
# Platform-neutral: everything platform-specific comes through kalmir::transport.
set(_vpn_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(kalmir_vpn STATIC
  ${_vpn_dir}/src/vpn_sync.cpp
  ${_vpn_dir}/src/vpn_records.cpp
  ${_vpn_dir}/src/vpn_client.cpp
  ${_vpn_dir}/src/vpn_commands.cpp)
target_include_directories(kalmir_vpn PUBLIC ${_vpn_dir}/src)
target_link_libraries(kalmir_vpn PUBLIC kalmir::transport velto_core PRIVATE kalmir::common)
kalmir_warnings(kalmir_vpn)

if(KALMIR_BUILD_TESTS)
  # Records, arguments, the queue, the lock, the reply slot: no daemon needed.
  kalmir_add_gtest(vpn_unit_tests PREFIX vpn. LIBS kalmir_vpn kalmir_test_support SOURCES
    ${_vpn_dir}/tests/vpn_records_test.cpp
    ${_vpn_dir}/tests/vpn_sync_test.cpp
    ${_vpn_dir}/tests/vpn_client_test.cpp
    ${_vpn_dir}/tests/vpn_dispatch_test.cpp)

  # Against kalmird-sim over a real socket; needs the harness (POSIX only).
  if(NOT WIN32)
    kalmir_add_gtest(vpn_daemon_tests PREFIX vpn.daemon. TIMEOUT 180
      SOURCES ${_vpn_dir}/tests/vpn_daemon_test.cpp LIBS kalmir_vpn kalmir_sim_harness)
  endif()
endif()
