# Included by OpenCV's CMakeLists.txt right after its project() (CMAKE_PROJECT_INCLUDE).
#
# OpenCV 4.6 looks for pkg-config only on UNIX, and on a Windows target leaves its FFmpeg back
# end out without a word when pkg-config has not been found before.
find_package(PkgConfig REQUIRED)
if(CMAKE_CROSSCOMPILING)
  # The toolchain (cmake/mingw-w64.cmake) finds only what is in MinGW-w64's folder; FFmpeg and
  # dav1d are in the prefix that OpenCV is installed into, and pkg-config's libraries are
  # looked up in the find root.
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_INSTALL_PREFIX})
endif()
# The MinGW-w64 folder holds both import libraries (libz.dll.a) and static ones (libz.a), and
# CMake would take the import library first: every library found here must be linked in.
if(WIN32)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
