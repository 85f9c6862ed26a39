# The vector depth arithmetic against its reference on every input, natively and, when the
# cross tools are installed, as an aarch64 build under qemu.
quorvex_add_gtest(depth_exhaustive SOURCES test_depth_exhaustive.cpp LIBS quorvex_camera)

find_program(AARCH64_CXX aarch64-linux-gnu-g++)
find_program(QEMU_AARCH64 qemu-aarch64-static)
if(AARCH64_CXX AND QEMU_AARCH64)
  add_test(NAME depth_exhaustive_aarch64
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-aarch64.sh ${CMAKE_CURRENT_BINARY_DIR}/aarch64)
  # About a minute: a compile and the full sweep under emulation.
  set_tests_properties(depth_exhaustive_aarch64 PROPERTIES LABELS aarch64 TIMEOUT 900)
endif()
