# Build for a web page with Debian's emscripten (package emscripten: 3.1.6
# on Debian 12, 3.1.69 on Debian 13): emscripten's own CMake platform, found
# beside emcc, with the settings every program of the site shares. The
# window program's page and its files go to build-web/site/ (see
# window/CMakeLists.txt).
find_program(KELVARA_EMCC emcc)
if(NOT KELVARA_EMCC)
  message(FATAL_ERROR "emcc not found: install emscripten (scripts/deps.sh)")
endif()
# /usr/bin/emcc is a link into emscripten's own folder.
get_filename_component(KELVARA_EMSCRIPTEN_ROOT "${KELVARA_EMCC}" REALPATH)
get_filename_component(KELVARA_EMSCRIPTEN_ROOT "${KELVARA_EMSCRIPTEN_ROOT}" DIRECTORY)
include("${KELVARA_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# The failures are C++ exceptions, caught around every handler: the
# WebAssembly exception instructions, which cost nothing until one is thrown.
# WebAssembly has no floating-point traps to keep (-ftrapping-math): the
# arithmetic is the software configuration's, which raises its own.
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions -Wno-unsupported-floating-point-opt")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")
