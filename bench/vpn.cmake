# vpn_get_status round trip through the dispatcher, the client and kalmird-sim, beside the
# transport alone and a raw socket ping-pong. Run by hand: bench_vpn_roundtrip [iterations].
# Needs the sim harness (POSIX only).
if(NOT WIN32)
  add_executable(bench_vpn_roundtrip ${CMAKE_CURRENT_LIST_DIR}/vpn_roundtrip.cpp)
  target_link_libraries(bench_vpn_roundtrip PRIVATE kalmir_vpn kalmir_sim_harness)
  kalmir_warnings(bench_vpn_roundtrip)
endif()
