# velto_embed_script(TARGET SYMBOL FILE): FILE's text as `velto::embedded::SYMBOL`
# (a std::string_view) in the generated header "embedded/SYMBOL.hpp" of TARGET.
function(velto_embed_script target symbol file)
  file(READ ${file} _text)
  if(_text MATCHES "\\)VELTO\"")
    message(FATAL_ERROR "${file} holds the embedding's closing delimiter")
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/velto_embedded)
  # Written only when the text changed, so an unchanged script rebuilds nothing.
  file(CONFIGURE OUTPUT ${_dir}/embedded/${symbol}.hpp
       CONTENT "#pragma once\n// Generated from ${file}.\n#include <string_view>\n\nnamespace velto::embedded {\ninline constexpr std::string_view ${symbol} = R\"VELTO(${_text})VELTO\";\n}  // namespace velto::embedded\n"
       @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()
