# The asset-table generator, a host tool, and kalmir_embed_assets() to run it.
# Cross builds cannot run what they compile: give them a host-built tool instead.
set(KALMIR_EMBED_ASSETS_EXECUTABLE "" CACHE FILEPATH
    "Host-built embed-assets tool for cross builds (empty: build it here)")

if(NOT TARGET kalmir_embed_assets_lib AND NOT CMAKE_CROSSCOMPILING)
  kalmir_require_pkg(BROTLIENC libbrotlienc libbrotli-dev)
  add_library(kalmir_embed_assets_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
  target_include_directories(kalmir_embed_assets_lib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kalmir_embed_assets_lib PUBLIC nlohmann_json::nlohmann_json
                        PkgConfig::BROTLIENC PkgConfig::SODIUM)
  kalmir_warnings(kalmir_embed_assets_lib)
  add_executable(kalmir-embed-assets ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
  target_link_libraries(kalmir-embed-assets PRIVATE kalmir_embed_assets_lib)
  kalmir_warnings(kalmir-embed-assets)
endif()

# kalmir_embed_assets(<out-var> <function> <dist-dir>): generates the table source defining
# kalmir::<function>() from dist-dir (route keys from dist-dir/routes.json) and puts the
# source's path in <out-var>. Runs again when any file under the folder changes, appears or
# goes.
function(kalmir_embed_assets out_var function dist_dir)
  if(KALMIR_EMBED_ASSETS_EXECUTABLE)
    set(tool ${KALMIR_EMBED_ASSETS_EXECUTABLE})
  elseif(TARGET kalmir-embed-assets)
    set(tool $<TARGET_FILE:kalmir-embed-assets>)
  else()
    message(FATAL_ERROR "kalmir_embed_assets: no embed-assets tool (set KALMIR_EMBED_ASSETS_EXECUTABLE)")
  endif()
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist_dir}/*)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded-assets)
  file(MAKE_DIRECTORY ${dir})
  set(cpp ${dir}/${function}.cpp)
  set(blob ${dir}/${function}.bin)
  add_custom_command(
    OUTPUT ${cpp} ${blob}
    COMMAND ${tool} --dist ${dist_dir} --cpp ${cpp} --blob ${blob}
            --function ${function}
    DEPENDS ${dist_files} $<$<TARGET_EXISTS:kalmir-embed-assets>:kalmir-embed-assets>
    COMMENT "Embedding the page from ${dist_dir}"
    VERBATIM)
  set_source_files_properties(${cpp} PROPERTIES OBJECT_DEPENDS ${blob})
  set(${out_var} ${cpp} PARENT_SCOPE)
endfunction()
