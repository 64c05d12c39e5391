# The reading pane with a large body: how soon it shows, and whether the window stays live.
add_executable(body_bench ${CMAKE_CURRENT_SOURCE_DIR}/body_bench.cpp)
target_link_libraries(body_bench PRIVATE quillmere_ui quillmere_warnings)
