# The kiosk sessions, in packages of their own so that installing a role
# never brings a compositor onto a desktop that does not want one:
#   orlo-kiosk          the session and restart scripts, sway's bus settings
#                       and orlo-kiosk-setup; depends on sway and dbus-daemon
#   orlo-ROLE-kiosk     the role's session as display managers list it;
#                       depends on orlo-ROLE and orlo-kiosk of the same version
# Included by packaging/CMakeLists.txt; adds to CPACK_COMPONENTS_ALL.

set(kiosk_source ${CMAKE_CURRENT_SOURCE_DIR}/kiosk)
set(kiosk_libexec usr/libexec/orlo-kiosk)

install(PROGRAMS ${kiosk_source}/orlo-kiosk-session ${kiosk_source}/orlo-kiosk-keeper
        DESTINATION ${kiosk_libexec} COMPONENT kiosk)
install(FILES ${kiosk_source}/session-bus.conf DESTINATION usr/share/orlo-kiosk COMPONENT kiosk)
install(PROGRAMS ${kiosk_source}/orlo-kiosk-setup DESTINATION usr/sbin COMPONENT kiosk)
set(CPACK_DEBIAN_KIOSK_PACKAGE_NAME orlo-kiosk)
set(CPACK_DEBIAN_KIOSK_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_KIOSK_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_KIOSK_PACKAGE_DEPENDS "sway, dbus-daemon, passwd")
set(CPACK_COMPONENT_KIOSK_DISPLAY_NAME "Orlo kiosk sessions")
set(CPACK_COMPONENT_KIOSK_DESCRIPTION "Orlo kiosk sessions: what every Orlo kiosk session runs on
A locked-down sway that shows one Orlo program and nothing else, starts it
again when it ends by itself, and orlo-kiosk-setup, which makes a machine
log in straight into such a session. Install a role's session with it:
orlo-admin-kiosk, orlo-client-kiosk or orlo-tv-kiosk.")

set(session_name_admin "Orlo Admin")
set(session_name_client "Orlo Till")
set(session_name_tv "Orlo Customer Display")
set(session_comment_admin "The Orlo admin alone on this machine's screens, started again if it ends")
set(session_comment_client "The Orlo till alone on the screen, started again if it ends")
set(session_comment_tv "The Orlo customer display alone on the screen, kept awake, started again if it ends")

foreach(role admin client tv)
  set(session_name "${session_name_${role}}")
  set(session_comment "${session_comment_${role}}")
  set(session orlo-${role}-kiosk)
  configure_file(${kiosk_source}/session.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/kiosk/${session}.desktop @ONLY)
  # Display managers start a session's command through wrappers (Debian's
  # LightDM through /etc/X11/Xsession) that take it as one word.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kiosk/links/${role})
  file(CREATE_LINK orlo-kiosk-session ${CMAKE_CURRENT_BINARY_DIR}/kiosk/links/${role}/${session}-session SYMBOLIC)

  set(component ${role}_kiosk)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kiosk/${session}.desktop DESTINATION usr/share/wayland-sessions
          COMPONENT ${component})
  install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kiosk/links/${role}/ DESTINATION ${kiosk_libexec}
          COMPONENT ${component})

  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${session})
  set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "orlo-${role} (= ${ORLO_SHELL_VERSION}), orlo-kiosk (= ${ORLO_SHELL_VERSION})")
  set(CPACK_COMPONENT_${upper}_DISPLAY_NAME "${session_name} kiosk session")
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${session_name}: a kiosk session for ${product_${role}}
A session that display managers list as ${session_name}: ${product_${role}}
alone on the machine, full screen, started again if it ends. Set a machine
up to log in straight into it with orlo-kiosk-setup --role ${role}.")
  list(APPEND kiosk_components ${component})
endforeach()
