# kalmir_warnings(target): the project's warning set, errors when KALMIR_WERROR is on.
function(kalmir_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${KALMIR_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wconversion -Wsign-conversion -Wimplicit-fallthrough
      $<$<BOOL:${KALMIR_WERROR}>:-Werror>)
  endif()
endfunction()
