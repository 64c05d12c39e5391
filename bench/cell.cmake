# A 50 MiB header in a list row: repaint time and memory (run by hand, not in ctest).
add_executable(cell_bench ${CMAKE_CURRENT_SOURCE_DIR}/cell_bench.cpp)
target_link_libraries(cell_bench PRIVATE quillmere_ui quillmere_warnings)
