# cmake -P: the build's check of the update endpoint, case by case.
include(${CMAKE_CURRENT_LIST_DIR}/../update_endpoint.cmake)

set(_path "/updates/com.anonymous.kalmir/velto/{{target}}-{{arch}}?currentVersion={{current_version}}")
# <url>|<accepted: 1 or 0>
set(_cases
  "https://updates.example.com${_path}|1"
  "HTTPS://updates.example.com:8443${_path}|1"
  "http://127.0.0.1:8788${_path}|1"
  "HTTP://127.0.0.1${_path}|1"
  "http://localhost:8788${_path}|1"
  "http://user@localhost${_path}|1"
  "http://[::1]:8788${_path}|1"
  "http://[::1]${_path}|1"
  # Loopback addresses and spellings the updater refuses at run time, or reads only after
  # its URL parser rewrote them: the build takes the host as written.
  "http://127.0.0.2${_path}|0"
  "http://127.3.4.5${_path}|0"
  "http://127.1${_path}|0"
  "http://2130706433${_path}|0"
  "http://LOCALHOST${_path}|0"
  "http://Localhost:8788${_path}|0"
  "http://localhost.${_path}|0"
  "http://%6Cocalhost${_path}|0"
  "http://[0:0::1]${_path}|0"
  "http://[::ffff:127.0.0.1]${_path}|0"
  "http://0.0.0.0${_path}|0"
  "http://updates.example.com${_path}|0"
  "http://10.0.0.1:8788${_path}|0"
  "http://127.0.0.1.example.com${_path}|0"
  "http://localhost.example.com${_path}|0"
  "http://127.0.0.1@updates.example.com${_path}|0"
  "http://[::2]${_path}|0"
  "ftp://127.0.0.1${_path}|0"
  "file:///tmp/updates|0"
  "updates.example.com${_path}|0")
set(_failed 0)
foreach(_case IN LISTS _cases)
  string(REGEX MATCH "^(.*)\\|([01])$" _ "${_case}")
  set(_url "${CMAKE_MATCH_1}")
  set(_accepted "${CMAKE_MATCH_2}")
  kalmir_update_endpoint_problem("${_url}" _problem)
  if(_accepted AND NOT _problem STREQUAL "")
    message(SEND_ERROR "refused, should be accepted: ${_url}: ${_problem}")
    set(_failed 1)
  elseif(NOT _accepted AND _problem STREQUAL "")
    message(SEND_ERROR "accepted, should be refused: ${_url}")
    set(_failed 1)
  elseif(NOT _accepted AND NOT _problem MATCHES "KALMIR_UPDATE_ENDPOINT")
    message(SEND_ERROR "the refusal does not name the setting: ${_url}: ${_problem}")
    set(_failed 1)
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "update endpoint check: cases failed")
endif()
