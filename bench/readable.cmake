# Readable view: decoding MIME messages against a memcpy of their bytes, and
# how long the window is held up while a 100 MiB message is decoded for the pane.
add_executable(readable_bench ${CMAKE_CURRENT_SOURCE_DIR}/readable_bench.cpp)
target_link_libraries(readable_bench PRIVATE quillmere_ui quillmere_readable quillmere_warnings)
