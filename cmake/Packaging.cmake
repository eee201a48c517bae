# Installation where the freedesktop specifications say, and the Debian package.
# One application id names the desktop entry, the icon and the AppStream metadata.
include(GNUInstallDirs)

set(LUMETRA_APP_ID "example.lumetra.Lumetra")
set(LUMETRA_RELEASE_DATE "2026-12-15")
set(packaging "${PROJECT_SOURCE_DIR}/packaging")

install(PROGRAMS "$<TARGET_FILE:Lumetra>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME lumetra)
# Installed programs carry no symbols (CPack strips only what install(TARGETS) names).
install(CODE "execute_process(COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumetra\")")
install(FILES "${packaging}/${LUMETRA_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

configure_file("${packaging}/${LUMETRA_APP_ID}.metainfo.xml.in" "${PROJECT_BINARY_DIR}/${LUMETRA_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/${LUMETRA_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

install(FILES "${packaging}/${LUMETRA_APP_ID}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# PNG icons rendered from the SVG at build time (librsvg's rsvg-convert).
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(iconFiles)
    foreach(size 16 22 24 32 48 64 128 256)
        set(png "${PROJECT_BINARY_DIR}/icons/${size}x${size}/${LUMETRA_APP_ID}.png")
        add_custom_command(OUTPUT "${png}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/icons/${size}x${size}"
            COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${packaging}/${LUMETRA_APP_ID}.svg"
            DEPENDS "${packaging}/${LUMETRA_APP_ID}.svg"
            VERBATIM)
        list(APPEND iconFiles "${png}")
        install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
    endforeach()
    add_custom_target(lumetra_icons ALL DEPENDS ${iconFiles})
endif()

# Debian's policy files for the package, and the manual page.
set(changelog "${PROJECT_BINARY_DIR}/changelog.gz")
set(manual "${PROJECT_BINARY_DIR}/lumetra.1.gz")
add_custom_command(OUTPUT "${changelog}"
    COMMAND gzip -9 -n -c "${packaging}/changelog" > "${changelog}"
    DEPENDS "${packaging}/changelog"
    VERBATIM)
add_custom_command(OUTPUT "${manual}"
    COMMAND gzip -9 -n -c "${packaging}/lumetra.1" > "${manual}"
    DEPENDS "${packaging}/lumetra.1"
    VERBATIM)
add_custom_target(lumetra_package_docs ALL DEPENDS "${changelog}" "${manual}")
install(FILES "${packaging}/copyright" "${changelog}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/lumetra")
install(FILES "${manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lumetra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Lumetra developers")
set(CPACK_PACKAGE_CONTACT "Lumetra developers <support@lumetra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio player with live spectrum and level meters")
set(CPACK_PACKAGE_DESCRIPTION "Lumetra plays one audio file at a time (WAV, MP3, AIFF or FLAC) and
shows what leaves its processing chain as it plays: a waveform overview, a
256-bar spectrum, peak and RMS meters and a stereo correlation meter.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens these X libraries at run time with dlopen, where dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, libxcomposite1")
# FFmpeg's libraries too, opened only for the codecs no other reader decodes: recommended,
# since without them those files are refused and everything else plays. Debian names
# their packages by the sonames' major versions, those of the headers built against.
pkg_check_modules(FFMPEG_RUNTIME REQUIRED libavformat libavcodec libavutil)
set(ffmpegPackages)
foreach(library avformat avcodec avutil)
    string(REGEX MATCH "^[0-9]+" major "${FFMPEG_RUNTIME_lib${library}_VERSION}")
    list(APPEND ffmpegPackages "lib${library}${major}")
endforeach()
list(JOIN ffmpegPackages ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_STRIP_FILES ON)
include(CPack)
