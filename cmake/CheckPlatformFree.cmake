# The include rules of the tree, checked on every build:
#   - code in a platform-free folder includes no platform header (GLib, GTK,
#     X11, AT-SPI, WebKit, libsoup, SQLite, D-Bus…) and no Linux backend
#     ("platform/linux/…");
#   - no header anywhere includes X11 or GDK's X11 headers: Xlib's macros
#     (None, Bool, Status, Success…) would break every name after them, so only
#     .cpp files include them.
# Usage: cmake -DROOT=<source> -DDIRS=<folder,…> [-DSTAMP=<file>] -P CheckPlatformFree.cmake
set(platform_pattern "#[ \t]*include[ \t]*[<\"](glib|gio|gobject|gdk|gtk|X11/|atspi|at-spi|webkit|jsc/|JavaScriptCore|libsoup|sqlite3|dbus/|libnotify|libayatana|platform/linux/)")
set(x11_pattern "#[ \t]*include[ \t]*[<\"](X11/|gdk/gdkx|gtk/gtkx|GL/glx|Xlib)")

string(REPLACE "," ";" DIRS "${DIRS}")
set(bad "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE files "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "${platform_pattern}")
    foreach(l IN LISTS lines)
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      string(APPEND bad "  ${rel}: ${l}\n")
    endforeach()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Platform-free code includes platform headers:\n${bad}")
endif()

# Every header of the sources; build folders and hidden folders are not ours.
file(GLOB_RECURSE headers RELATIVE "${ROOT}" "${ROOT}/*.h" "${ROOT}/*.hpp")
foreach(rel IN LISTS headers)
  if(rel MATCHES "^(build[^/]*|\\.[^/]*)/")
    continue()
  endif()
  file(STRINGS "${ROOT}/${rel}" lines REGEX "${x11_pattern}")
  foreach(l IN LISTS lines)
    string(APPEND bad "  ${rel}: ${l}\n")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Headers include X11 headers (only .cpp files may):\n${bad}")
endif()

if(STAMP)
  file(TOUCH "${STAMP}")
endif()
