# Bytecode of Python sources, compiled at build time.
#
# quorl_python_bytecode(<out-var> BASE <dir> OUTPUT_DIR <dir> FILES <relative .py paths...>)
# sets <out-var> to the relative paths of the compiled files under
# OUTPUT_DIR, "<dir>/__pycache__/<name>.<cache tag>.pyc" for each source,
# which is where the interpreter's own import looks for them. They are
# unchecked-hash files (the interpreter never compares them with the source)
# made by the interpreter found at configure time, Python 3.11 or newer;
# without one the list is empty and only the sources are carried.
#
# An interpreter of another version looks for another cache tag and never
# sees them; one whose magic number differs under the same tag refuses them
# and compiles the source instead, as it would without them. The recorded
# file name is the relative path, so no path of the build machine is carried.
#
# Run with -P, the same file is the compiler itself (through the interpreter).

if(CMAKE_SCRIPT_MODE_FILE)
  # Inputs: PYTHON, SOURCE, OUTPUT, RECORDED.
  execute_process(
    COMMAND ${PYTHON} -I -S -B -c
            "import py_compile,sys;py_compile.compile(sys.argv[1],cfile=sys.argv[2],dfile=sys.argv[3],doraise=True,invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)"
            ${SOURCE} ${OUTPUT} ${RECORDED}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not compile ${SOURCE}")
  endif()
  return()
endif()

include_guard(GLOBAL)

find_package(Python3 3.11 COMPONENTS Interpreter)
set(QUORL_PYTHON_CACHE_TAG "")
set(QUORL_PYTHON_FOR_BYTECODE "")
if(Python3_Interpreter_FOUND)
  # The interpreter's own file: a launcher script on PATH (a version
  # manager's shim) could run another version by build time.
  execute_process(COMMAND ${Python3_EXECUTABLE} -I -S -c
                          "import sys;print(sys.implementation.cache_tag or '');print(sys.executable)"
                  OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE answer_status)
  string(REPLACE "\n" ";" answer "${answer}")
  list(LENGTH answer answer_lines)
  if(answer_status EQUAL 0 AND answer_lines EQUAL 2)
    list(GET answer 0 QUORL_PYTHON_CACHE_TAG)
    list(GET answer 1 QUORL_PYTHON_FOR_BYTECODE)
  endif()
  if(NOT QUORL_PYTHON_CACHE_TAG OR NOT QUORL_PYTHON_FOR_BYTECODE)
    set(QUORL_PYTHON_CACHE_TAG "")
  endif()
endif()

function(quorl_python_bytecode out_var)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  cmake_parse_arguments(BYTECODE "" "BASE;OUTPUT_DIR" "FILES" ${ARGN})
  set(compiled "")
  if(QUORL_PYTHON_CACHE_TAG)
    foreach(relative IN LISTS BYTECODE_FILES)
      get_filename_component(directory ${relative} DIRECTORY)
      get_filename_component(stem ${relative} NAME_WE)
      set(name ${directory}/__pycache__/${stem}.${QUORL_PYTHON_CACHE_TAG}.pyc)
      add_custom_command(
        OUTPUT ${BYTECODE_OUTPUT_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -DPYTHON=${QUORL_PYTHON_FOR_BYTECODE} -DSOURCE=${BYTECODE_BASE}/${relative}
                -DOUTPUT=${BYTECODE_OUTPUT_DIR}/${name} -DRECORDED=${relative} -P ${script}
        DEPENDS ${BYTECODE_BASE}/${relative} ${script}
        COMMENT "Compiling ${relative}"
        VERBATIM)
      list(APPEND compiled ${name})
    endforeach()
  endif()
  set(${out_var} ${compiled} PARENT_SCOPE)
endfunction()
