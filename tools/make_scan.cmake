# tk-make-scan: writes big test pictures in the converters' formats (for the benchmark
# and the tests of big pictures). Built, never installed.
add_executable(tk-make-scan ${CMAKE_CURRENT_LIST_DIR}/make_scan.cpp)
target_link_libraries(tk-make-scan PRIVATE PkgConfig::TK_LIBTIFF)
tk_target_options(tk-make-scan)
set_target_properties(tk-make-scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TK_BIN_DIR})
set_property(GLOBAL APPEND PROPERTY TK_TOOL_TARGETS tk-make-scan)
