# libFuzzer target for the POP3 dialogue, built from its sources with the
# fuzzer's instrumentation.
add_executable(fuzz_pop3 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pop3.cpp ${PROJECT_SOURCE_DIR}/src/mail/Pop3Dialogue.cpp
  ${PROJECT_SOURCE_DIR}/src/mail/Pop3DialogueFetch.cpp ${PROJECT_SOURCE_DIR}/src/mail/Pop3DialogueLogin.cpp
  ${PROJECT_SOURCE_DIR}/src/mail/Pop3FetchPlan.cpp ${PROJECT_SOURCE_DIR}/src/mail/Pop3FetchPlanList.cpp ${PROJECT_SOURCE_DIR}/src/mail/Pop3Reader.cpp
  ${PROJECT_SOURCE_DIR}/src/mail/Pop3Sasl.cpp ${PROJECT_SOURCE_DIR}/src/mail/RefusalAdvice.cpp
  ${PROJECT_SOURCE_DIR}/src/mail/UniqueIdSet.cpp)
target_include_directories(fuzz_pop3 PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_pop3 PRIVATE quillmere_platform quillmere_text Qt6::Core quillmere_warnings)
target_compile_options(fuzz_pop3 PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                                         -fno-omit-frame-pointer)
target_link_options(fuzz_pop3 PRIVATE -fsanitize=fuzzer,address,undefined)
