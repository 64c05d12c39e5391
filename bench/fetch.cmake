# Fetch benchmark (run by hand, not in ctest): bench/fetch_bench.py drives a
# private Dovecot, quillmere-fetch, curl, poplib and the raw floor client below.
add_executable(fetch_rawclient ${CMAKE_CURRENT_SOURCE_DIR}/fetch_rawclient.cpp)
target_compile_options(fetch_rawclient PRIVATE -O2)
target_link_libraries(fetch_rawclient PRIVATE quillmere_warnings)

# The longest stall of the main window's event loop during a large fetch.
add_executable(fetch_uilive ${CMAKE_CURRENT_SOURCE_DIR}/fetch_uilive.cpp)
target_link_libraries(fetch_uilive PRIVATE quillmere_app quillmere_warnings)
