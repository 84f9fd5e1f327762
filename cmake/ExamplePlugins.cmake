# The example plug-ins, built from the installed packages alone:
#   cmake -S <prefix>/share/fluxpaint-stagewire/examples/plugins -B build -DCMAKE_PREFIX_PATH=<prefix>
#   cmake --build build
# gives Motion.DLR, Blink.DLR, Say.DLR and Template.DLR in build/.
cmake_minimum_required(VERSION 3.25)
project(example_plugins LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

find_package(Stagewire 0.2 REQUIRED)

foreach(name Motion Blink Say)
  string(TOLOWER ${name} source)
  stagewire_add_plugin(${name} SOURCES ${source}.cpp)
  # The engine's objects the functions act on.
  target_link_libraries(${name} PRIVATE Platform::3VAD)
endforeach()

# The template changes its own script lines, which takes Stagewire itself.
stagewire_add_plugin(Template SOURCES template.cpp)
target_link_libraries(Template PRIVATE Platform::3VAD Stagewire::stagewire)
