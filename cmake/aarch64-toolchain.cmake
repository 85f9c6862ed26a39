# Cross build for 64-bit ARM boards with Debian's aarch64-linux-gnu compilers against an arm64
# Debian root file system as sysroot (scripts/setup-aarch64.sh makes one). The sysroot comes
# from -DQUORVEX_AARCH64_SYSROOT=<dir> or the environment variable of the same name.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT QUORVEX_AARCH64_SYSROOT)
  set(QUORVEX_AARCH64_SYSROOT "$ENV{QUORVEX_AARCH64_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${QUORVEX_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "QUORVEX_AARCH64_SYSROOT is not an arm64 root file system: "
                      "'${QUORVEX_AARCH64_SYSROOT}'")
endif()
# The compiler checks re-read this file in their own projects.
set(ENV{QUORVEX_AARCH64_SYSROOT} "${QUORVEX_AARCH64_SYSROOT}")
set(CMAKE_SYSROOT "${QUORVEX_AARCH64_SYSROOT}")

# Libraries, headers and CMake packages from the sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")

# The Python modules are built for the sysroot's interpreter, not the host's one that CMake
# runs: their file name suffix comes from the sysroot's own python3-config script (pybind11
# keeps a suffix set beforehand), the headers of Python and NumPy from the sysroot.
file(GLOB python_config "${CMAKE_SYSROOT}/usr/bin/aarch64-linux-gnu-python3.*-config")
if(python_config)
  list(GET python_config 0 python_config)
  execute_process(COMMAND sh ${python_config} --extension-suffix
                  OUTPUT_VARIABLE PYTHON_MODULE_EXTENSION OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
file(GLOB python_include "${CMAKE_SYSROOT}/usr/include/python3.*/Python.h")
if(python_include)
  list(GET python_include 0 python_include)
  get_filename_component(python_include "${python_include}" DIRECTORY)
  set(Python3_INCLUDE_DIR "${python_include}" CACHE PATH "")
endif()
file(GLOB numpy_include "${CMAKE_SYSROOT}/usr/lib/python3/dist-packages/numpy/core/include")
if(numpy_include)
  set(Python3_NumPy_INCLUDE_DIR "${numpy_include}" CACHE PATH "")
endif()
