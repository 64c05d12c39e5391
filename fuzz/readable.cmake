# libFuzzer target for the readable view: bytes through CreateFromText, then
# the MIME decoding. Our sources get the fuzzer's instrumentation; GMime and
# libxml2 are Debian's builds.
set(_fuzz_readable_sources ${PROJECT_SOURCE_DIR}/src/message/CMessage.cpp ${PROJECT_SOURCE_DIR}/src/message/CMessageFields.cpp ${PROJECT_SOURCE_DIR}/src/message/CMessageOwnership.cpp
                           ${PROJECT_SOURCE_DIR}/src/message/CMessages.cpp
                           ${PROJECT_SOURCE_DIR}/src/message/SharedBytes.cpp ${PROJECT_SOURCE_DIR}/src/readable/Charset.cpp
                           ${PROJECT_SOURCE_DIR}/src/readable/EncodedWords.cpp ${PROJECT_SOURCE_DIR}/src/readable/GMimeSupport.cpp
                           ${PROJECT_SOURCE_DIR}/src/readable/HtmlText.cpp ${PROJECT_SOURCE_DIR}/src/readable/ReadableMessage.cpp)
add_executable(fuzz_readable ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_readable.cpp ${_fuzz_readable_sources})
target_include_directories(fuzz_readable PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(fuzz_readable PRIVATE Qt6::Core PkgConfig::GMIME LibXml2::LibXml2 quillmere_warnings)
target_compile_definitions(fuzz_readable PRIVATE QT_NO_KEYWORDS)
target_compile_options(fuzz_readable PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                                             -fno-omit-frame-pointer)
target_link_options(fuzz_readable PRIVATE -fsanitize=fuzzer,address,undefined)
