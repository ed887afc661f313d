# tk with a hook between its passes, for the tests of an input that changes during a
# two-pass run. Built for the tests only, never installed.
if(TK_BUILD_TESTS)
  add_executable(tk-pass-hook ${CMAKE_CURRENT_LIST_DIR}/pass_hook_main.cpp)
  target_link_libraries(tk-pass-hook PRIVATE tkcore)
  tk_target_options(tk-pass-hook)
  set_target_properties(tk-pass-hook PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TK_BIN_DIR})
  set_property(GLOBAL APPEND PROPERTY TK_TOOL_TARGETS tk-pass-hook)
endif()
