# The layers below the front ends (services up to the command line, and the start-up steps) make
# one shared library, halvorine_core, that the executable, the desktop module, the tools and the
# tests link: each function and each singleton exists once per process.
#
# hv_add_library(name SOURCES ... DEPS ...): one layer, a src/ folder, as an object library. Only
# halvorine_core links it (so its objects are in no other image); a layer names the layers and
# libraries it uses in DEPS for their include folders and usage requirements.
#
# A project that builds some layers for other ends (the fuzzers) sets HV_STATIC_LAYERS: each layer
# is then a static library of its own and halvorine_core links them, as every executable there is
# a single image anyway.
function(hv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(HV_STATIC_LAYERS)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} OBJECT ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY HV_CORE_LAYERS ${name})
endfunction()

# hv_add_core_library(): halvorine_core from every layer added so far. Installed beside the
# executable (see Packaging.cmake), which finds it through its RUNPATH ($ORIGIN).
function(hv_add_core_library)
  get_property(layers GLOBAL PROPERTY HV_CORE_LAYERS)
  if(HV_STATIC_LAYERS)
    add_library(halvorine_core INTERFACE)
    target_link_libraries(halvorine_core INTERFACE ${layers})
    return()
  endif()
  add_library(halvorine_core SHARED)
  # PUBLIC: whoever links the core library gets the layers' include folders and the libraries
  # they need (Qt, QCoro, OpenSSL, ...); the layers' objects themselves go into this library only.
  target_link_libraries(halvorine_core PUBLIC ${layers})
  # No <target>_EXPORTS definition: the layers' objects compile as they would anywhere else.
  set_target_properties(halvorine_core PROPERTIES DEFINE_SYMBOL "" AUTOMOC OFF AUTOUIC OFF
    # Beside the executable and the desktop module, as installed; it needs no private folder of
    # its own to find its libraries (the system's), so no RUNPATH once installed.
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/app INSTALL_RPATH "")
  if(WIN32)
    # One DLL beside the .exe. Every function is exported, as on Linux, rather than marking each
    # class with an export macro: no macro runs through the sources, and a class added to a layer
    # is usable from the executable without a second thought. mingw-w64's linker exports all of a
    # DLL's symbols by itself when none is marked (and imports its data through run-time
    # relocations); this property asks the same of an MSVC build. The DLL exports about 11,000
    # symbols, well below the 65,535 a DLL may have.
    set_target_properties(halvorine_core PROPERTIES WINDOWS_EXPORT_ALL_SYMBOLS ON)
  endif()
endfunction()

# hv_check_layer_links(DIR): stops the configuration if a target in DIR or below, other than the
# core library and the layers themselves, links a layer: it would carry a second copy of the
# layer's code beside the core library's.
function(hv_check_layer_links dir)
  get_property(layers GLOBAL PROPERTY HV_CORE_LAYERS)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    if(target IN_LIST layers OR target STREQUAL "halvorine_core")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    set(linked)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS linked interface)
      if(library IN_LIST layers)
        message(FATAL_ERROR "${target} links ${library}, a layer of the core library: link halvorine_core instead")
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    hv_check_layer_links(${subdirectory})
  endforeach()
endfunction()

# hv_add_test(name SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s]): one GoogleTest executable, registered with CTest.
function(hv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "HALVORINE_TEST_BIN_DIR=${CMAKE_BINARY_DIR};HALVORINE_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
