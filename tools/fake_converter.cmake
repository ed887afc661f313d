# A stand-in converter for the tests of the plug-in call: it records its arguments and
# behaves as the test asks. Built for the tests only, never installed.
if(TK_BUILD_TESTS)
  add_executable(tk-fake-converter ${CMAKE_CURRENT_LIST_DIR}/fake_converter.cpp)
  tk_target_options(tk-fake-converter)
  set_target_properties(tk-fake-converter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TK_BIN_DIR})
  set_property(GLOBAL APPEND PROPERTY TK_TOOL_TARGETS tk-fake-converter)
endif()
