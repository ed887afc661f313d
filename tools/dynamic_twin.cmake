# tk linked against the shared C library, for the memcheck test: valgrind follows the
# heap of a program only where it can replace malloc, which a static program does not
# allow. The same sources as tk. Built for the tests only, never installed.
if(TK_BUILD_TESTS)
  add_executable(tk-shared ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_link_libraries(tk-shared PRIVATE tkcore)
  tk_target_options(tk-shared)
  set_target_properties(tk-shared PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TK_BIN_DIR})
  set_property(GLOBAL APPEND PROPERTY TK_TOOL_TARGETS tk-shared)
endif()
