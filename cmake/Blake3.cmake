# BLAKE3 is built from the official C sources that Debian's librust-blake3-dev
# ships inside the crate's source tree; nothing of it is copied into this
# repository. The x86-64 assembly kernels are used, selected at run time by
# the library's own CPU dispatch.
file(GLOB QUORL_BLAKE3_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT QUORL_BLAKE3_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET QUORL_BLAKE3_DIRS 0 QUORL_BLAKE3_DIR)
if(NOT EXISTS "${QUORL_BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources not found; install librust-blake3-dev (scripts/install-deps)")
endif()

add_library(blake3 STATIC
  ${QUORL_BLAKE3_DIR}/blake3.c
  ${QUORL_BLAKE3_DIR}/blake3_dispatch.c
  ${QUORL_BLAKE3_DIR}/blake3_portable.c
  ${QUORL_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${QUORL_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${QUORL_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${QUORL_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${QUORL_BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(blake3 PRIVATE -O3)
