# The converter plug-ins TIFCONV.EXE, P2CONV.EXE and BMPCONV.EXE, built beside tk and
# installed with it. Each decoder is a small library of its own so that tests and fuzz
# targets can call it in-process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TK_LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_library(TK_NETPBM_LIBRARY netpbm REQUIRED)

add_library(tkconv STATIC ${CMAKE_CURRENT_LIST_DIR}/converter_common.cpp)
target_include_directories(tkconv PUBLIC ${CMAKE_CURRENT_LIST_DIR})
tk_target_options(tkconv)

add_library(tkconv_bmp STATIC ${CMAKE_CURRENT_LIST_DIR}/bmp_reader.cpp)
target_link_libraries(tkconv_bmp PUBLIC tkconv)
tk_target_options(tkconv_bmp)

add_library(tkconv_tiff STATIC ${CMAKE_CURRENT_LIST_DIR}/tiff_reader.cpp)
target_link_libraries(tkconv_tiff PUBLIC tkconv PkgConfig::TK_LIBTIFF)
tk_target_options(tkconv_tiff)

add_library(tkconv_pnm STATIC ${CMAKE_CURRENT_LIST_DIR}/pnm_reader.cpp)
target_link_libraries(tkconv_pnm PUBLIC tkconv ${TK_NETPBM_LIBRARY})
tk_target_options(tkconv_pnm)

foreach(conv bmpconv:BMPCONV.EXE:tkconv_bmp tifconv:TIFCONV.EXE:tkconv_tiff p2conv:P2CONV.EXE:tkconv_pnm)
  string(REPLACE ":" ";" parts ${conv})
  list(GET parts 0 target)
  list(GET parts 1 program)
  list(GET parts 2 library)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}_main.cpp)
  target_link_libraries(${target} PRIVATE ${library})
  tk_target_options(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${program} SUFFIX ""
                                             RUNTIME_OUTPUT_DIRECTORY ${TK_BIN_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY TK_TOOL_TARGETS ${target})
endforeach()
