# Included by OpenCV's CMakeLists.txt right after its project() (CMAKE_PROJECT_INCLUDE).
#
# OpenCV 4.6 looks for pkg-config only on UNIX, and on a Windows target leaves its FFmpeg back
# end out without a word when pkg-config has not been found before.
find_package(PkgConfig REQUIRED)
# The MinGW-w64 folder holds both import libraries (libz.dll.a) and static ones (libz.a), and
# CMake would take the import library first: every library found here must be linked in.
if(WIN32)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
