# Parser and memory benchmarks: built with the rest, run by hand (not in ctest).
add_executable(parse_bench ${CMAKE_CURRENT_SOURCE_DIR}/parse_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/parse_generate.h)
target_link_libraries(parse_bench PRIVATE quillmere_message quillmere_warnings)

add_executable(msgmem_bench ${CMAKE_CURRENT_SOURCE_DIR}/msgmem_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/parse_generate.h)
target_link_libraries(msgmem_bench PRIVATE quillmere_message quillmere_warnings)
