# The sign-in against hostile servers: time and peak RSS per case (run by hand).
add_executable(signin_bench ${CMAKE_CURRENT_SOURCE_DIR}/signin_bench.cpp)
target_link_libraries(signin_bench PRIVATE quillmere_signin Qt6::Gui Qt6::Network quillmere_warnings)
