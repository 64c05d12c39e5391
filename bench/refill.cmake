# Message list refill benchmark: built with the rest, run by hand (not in ctest).
add_executable(refill_bench ${CMAKE_CURRENT_SOURCE_DIR}/refill_bench.cpp)
target_link_libraries(refill_bench PRIVATE quillmere_ui quillmere_warnings)
