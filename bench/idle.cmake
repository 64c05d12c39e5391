# The idle benchmark's stand-in desktop services (bench/idle_wakeups.sh).
if(TARGET quillmere_testsupport_dbus)
  add_executable(idle_services ${CMAKE_CURRENT_SOURCE_DIR}/idle_services.cpp)
  target_link_libraries(idle_services PRIVATE quillmere_testsupport_dbus Qt6::Gui quillmere_warnings)
endif()

# Memory over many scheduled checks of an unchanged mailbox.
add_executable(checks_rss ${CMAKE_CURRENT_SOURCE_DIR}/checks_rss.cpp)
target_link_libraries(checks_rss PRIVATE quillmere_app quillmere_warnings)
