# kalmir_update_endpoint_problem(<url> <out-var>): sets out-var to why the updater may not be
# built with url, or to the empty text when it may. Plain http is for the loopback hosts only,
# those the updater allows at run time (velto/plugins/loopback_hosts.hpp, read here), spelled
# as written there: a build that any other spelling passed would make an updater that refuses
# its own endpoint. The endpoint tells the program where to fetch the code it runs next.
set(KALMIR_LOOPBACK_HOSTS_FILE ${CMAKE_CURRENT_LIST_DIR}/../velto/plugins/loopback_hosts.hpp)

function(kalmir_update_endpoint_problem url out)
  # The quoted texts of the braced list kLoopbackHosts.
  file(READ "${KALMIR_LOOPBACK_HOSTS_FILE}" _text)
  string(REGEX MATCH "kLoopbackHosts[^{;]*{([^}]*)}" _ "${_text}")
  string(REGEX MATCHALL "\"[^\"]*\"" _quoted "${CMAKE_MATCH_1}")
  set(_loopback "")
  foreach(_host IN LISTS _quoted)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" _host "${_host}")
    list(APPEND _loopback "${_host}")
  endforeach()
  if(NOT _loopback)
    message(FATAL_ERROR "no loopback hosts in ${KALMIR_LOOPBACK_HOSTS_FILE}")
  endif()
  set(_problem "")
  if(NOT url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)")
    set(_problem "KALMIR_UPDATE_ENDPOINT is not a URL with a host: \"${url}\"")
  else()
    string(TOLOWER "${CMAKE_MATCH_1}" _scheme)
    set(_authority "${CMAKE_MATCH_2}")
    # The host is what follows any user part, without the port; its case is kept, as the
    # updater keeps it.
    string(REGEX REPLACE "^.*@" "" _host "${_authority}")
    string(REGEX REPLACE ":[0-9]*$" "" _host "${_host}")
    list(FIND _loopback "${_host}" _at)
    if(_host STREQUAL "")
      set(_problem "KALMIR_UPDATE_ENDPOINT is not a URL with a host: \"${url}\"")
    elseif(_scheme STREQUAL "https")
    elseif(_scheme STREQUAL "http" AND NOT _at EQUAL -1)
    else()
      list(JOIN _loopback ", " _hosts)
      set(_problem "KALMIR_UPDATE_ENDPOINT must use https (plain http is allowed for the loopback hosts ${_hosts} only): \"${url}\"")
    endif()
  endif()
  set(${out} "${_problem}" PARENT_SCOPE)
endfunction()
