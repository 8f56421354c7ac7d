# velto_image: the one image decoder (tray and window icons, the image plug-in); the loader is
# gdk-pixbuf's, behind src/image_loader.hpp.
if(NOT WIN32)
  kalmir_require_pkg(PIXBUF gdk-pixbuf-2.0 libgdk-pixbuf-2.0-dev)
  add_library(velto_image STATIC ${CMAKE_CURRENT_LIST_DIR}/src/image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/image_pixbuf.cpp)
  target_include_directories(velto_image PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(velto_image PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::PIXBUF)
  kalmir_warnings(velto_image)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/image_pixbuf.cpp PROPERTIES
    COMPILE_OPTIONS "-Wno-old-style-cast;-Wno-cast-align;-Wno-pedantic")
endif()
