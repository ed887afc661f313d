# tk-make-image: writes test images (raw RGB rows with a ".FAL" side file). A developer's
# tool for the tests, the sample and the benchmarks: built into the build folder, never
# installed beside tk.
add_executable(tk-make-image ${CMAKE_CURRENT_LIST_DIR}/make_image.cpp)
tk_target_options(tk-make-image)
set_target_properties(tk-make-image PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TK_BIN_DIR})
set_property(GLOBAL APPEND PROPERTY TK_TOOL_TARGETS tk-make-image)
