# Codec throughput: a status reply and a 500-entry log reply, beside memcpy of the same bytes.
if(NOT WIN32)
  add_executable(bench_transport_codec ${CMAKE_CURRENT_LIST_DIR}/../kalmir-transport/bench/codec_bench.cpp)
  target_link_libraries(bench_transport_codec PRIVATE kalmir::transport kalmir_test_support benchmark::benchmark)
  kalmir_warnings(bench_transport_codec)
  if(KALMIR_BUILD_TESTS)
    # A smoke run only: it must start and finish, no timing is judged.
    add_test(NAME transport.bench_smoke COMMAND bench_transport_codec --benchmark_min_time=0.01)
  endif()
endif()
