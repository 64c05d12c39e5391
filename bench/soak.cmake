# The soak run (bench/soak/soak.sh): the real program through a simulated
# year against a scripted POP3 server, with the tests' stand-ins for logind,
# NetworkManager and the notification service.
if(TARGET quillmere_testsupport_dbus)
  add_executable(soak_driver
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/soak_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakMailbox.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakMailbox.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakPlan.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakPlan.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakProgram.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakProgram.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakYear.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakYearChecks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakYear.h
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakVerdict.cpp ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakReport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/soak/SoakVerdict.h)
  target_link_libraries(soak_driver PRIVATE quillmere_testsupport_dbus Qt6::Network Qt6::DBus quillmere_warnings)
  add_dependencies(soak_driver quillmere)
endif()
