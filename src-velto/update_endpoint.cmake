# kalmir_update_endpoint_problem(<url> <out-var>): sets out-var to why the updater may not be
# built with url, or to the empty text when it may. Plain http is for loopback only, as for
# the page's own origins (vite.config.ts): the endpoint tells the program where to fetch
# the code it runs next.
function(kalmir_update_endpoint_problem url out)
  set(_problem "")
  if(NOT url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)")
    set(_problem "KALMIR_UPDATE_ENDPOINT is not a URL with a host: \"${url}\"")
  else()
    string(TOLOWER "${CMAKE_MATCH_1}" _scheme)
    set(_authority "${CMAKE_MATCH_2}")
    # The host is what follows any user part, without the port.
    string(REGEX REPLACE "^.*@" "" _host "${_authority}")
    string(REGEX REPLACE ":[0-9]*$" "" _host "${_host}")
    string(TOLOWER "${_host}" _host)
    if(_host STREQUAL "")
      set(_problem "KALMIR_UPDATE_ENDPOINT is not a URL with a host: \"${url}\"")
    elseif(_scheme STREQUAL "https")
    elseif(_scheme STREQUAL "http" AND (_host MATCHES "^(localhost|\\[::1\\])$" OR
                                        _host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$"))
    else()
      set(_problem "KALMIR_UPDATE_ENDPOINT must use https (plain http is allowed for loopback only): \"${url}\"")
    endif()
  endif()
  set(${out} "${_problem}" PARENT_SCOPE)
endfunction()
