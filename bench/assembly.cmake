# Receive assembly benchmark. The dialogue's source is built into it with
# optimisation whatever the build type, so that a Debug tree measures what ships.
add_executable(bench_assembly ${CMAKE_CURRENT_SOURCE_DIR}/assembly_main.cpp ${CMAKE_SOURCE_DIR}/src/mail/Pop3Dialogue.cpp
  ${CMAKE_SOURCE_DIR}/src/mail/Pop3DialogueFetch.cpp ${CMAKE_SOURCE_DIR}/src/mail/Pop3DialogueLogin.cpp
  ${CMAKE_SOURCE_DIR}/src/mail/Pop3FetchPlan.cpp ${CMAKE_SOURCE_DIR}/src/mail/Pop3FetchPlanList.cpp ${CMAKE_SOURCE_DIR}/src/mail/UniqueIdSet.cpp ${CMAKE_SOURCE_DIR}/src/mail/Pop3Reader.cpp
  ${CMAKE_SOURCE_DIR}/src/mail/Pop3Sasl.cpp ${CMAKE_SOURCE_DIR}/src/mail/RefusalAdvice.cpp)
target_include_directories(bench_assembly PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(bench_assembly PRIVATE -O2)
target_link_libraries(bench_assembly PRIVATE quillmere_platform quillmere_text Qt6::Core quillmere_warnings)
