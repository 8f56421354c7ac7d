# Dependencies of the Windows cross build (included by KalmirDeps.cmake when WIN32).
#
# Asio and nlohmann/json are header-only and come from Debian's /usr/include; the cross
# compiler sees only those two trees through a directory of symbolic links, never the
# whole /usr/include. GoogleTest is built here from Debian's sources in /usr/src/googletest.
set(_kw32_root ${CMAKE_BINARY_DIR}/win32-deps)
set(_kw32_include ${_kw32_root}/include)
file(MAKE_DIRECTORY ${_kw32_include})

foreach(entry asio.hpp asio nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (libasio-dev, nlohmann-json3-dev)")
  endif()
  if(NOT IS_SYMLINK ${_kw32_include}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${_kw32_include}/${entry} SYMBOLIC)
  endif()
endforeach()

# mingw-w64's GCC 12 reports -Wrestrict inside libstdc++'s own std::string code at -O2 and
# above (GCC bug 105329), which no code of ours can avoid.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)

set(ASIO_INCLUDE_DIR ${_kw32_include} CACHE PATH "Asio headers for the cross build" FORCE)

# nlohmann/json: a package configuration pointing at the linked headers.
set(_kw32_json_dir ${_kw32_root}/cmake/nlohmann_json)
file(MAKE_DIRECTORY ${_kw32_json_dir})
set(_kw32_json_version 3.11.0)
if(EXISTS /usr/include/nlohmann/json.hpp)
  file(STRINGS /usr/include/nlohmann/json.hpp _kw32_json_lines
       REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
  foreach(line IN LISTS _kw32_json_lines)
    if(line MATCHES "VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)")
      set(_kw32_json_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(DEFINED _kw32_json_MAJOR)
    set(_kw32_json_version ${_kw32_json_MAJOR}.${_kw32_json_MINOR}.${_kw32_json_PATCH})
  endif()
endif()
file(WRITE ${_kw32_json_dir}/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${_kw32_include}\")
endif()
")
file(WRITE ${_kw32_json_dir}/nlohmann_jsonConfigVersion.cmake
"set(PACKAGE_VERSION ${_kw32_json_version})
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
set(nlohmann_json_DIR ${_kw32_json_dir} CACHE PATH "" FORCE)

# GoogleTest from source; find_package(GTest) then finds these targets.
if(KALMIR_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing (libgtest-dev, libgmock-dev)")
  endif()
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(lib gtest gtest_main gmock gmock_main)
      if(TARGET ${lib} AND NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  endif()
  set(_kw32_gtest_dir ${_kw32_root}/cmake/GTest)
  file(MAKE_DIRECTORY ${_kw32_gtest_dir})
  file(WRITE ${_kw32_gtest_dir}/GTestConfig.cmake
"# GoogleTest is part of this build (cmake/KalmirWin32.cmake).
if(NOT TARGET GTest::gtest)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE \"GoogleTest targets are not defined in this build\")
endif()
")
  set(GTest_DIR ${_kw32_gtest_dir} CACHE PATH "" FORCE)
endif()
