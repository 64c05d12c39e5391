# libFuzzer target for the header parser. The message sources are compiled in
# here with the fuzzer's instrumentation rather than taken from
# quillmere_message, which the rest of the program links without sanitizers.
set(_fuzz_message_sources ${PROJECT_SOURCE_DIR}/src/message/CMessage.cpp ${PROJECT_SOURCE_DIR}/src/message/CMessageFields.cpp ${PROJECT_SOURCE_DIR}/src/message/CMessageOwnership.cpp ${PROJECT_SOURCE_DIR}/src/message/CMessages.cpp
                          ${PROJECT_SOURCE_DIR}/src/message/SharedBytes.cpp)
add_executable(fuzz_message ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_message.cpp ${_fuzz_message_sources})
target_include_directories(fuzz_message PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_message PRIVATE Qt6::Core quillmere_warnings)
target_compile_options(fuzz_message PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                                            -fno-omit-frame-pointer)
target_link_options(fuzz_message PRIVATE -fsanitize=fuzzer,address,undefined)
