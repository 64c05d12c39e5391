# libFuzzer target for the account file: its lines, its settings and the
# rewrite that keeps what it does not change, built from their sources with
# the fuzzer's instrumentation.
add_executable(fuzz_account ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_account.cpp ${PROJECT_SOURCE_DIR}/src/account/AccountFile.cpp
  ${PROJECT_SOURCE_DIR}/src/account/AccountLines.cpp ${PROJECT_SOURCE_DIR}/src/account/AccountSettings.cpp)
target_include_directories(fuzz_account PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_account PRIVATE quillmere_platform Qt6::Core quillmere_warnings)
target_compile_options(fuzz_account PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                                            -fno-omit-frame-pointer)
target_link_options(fuzz_account PRIVATE -fsanitize=fuzzer,address,undefined)
