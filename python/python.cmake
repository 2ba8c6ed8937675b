# Whether the Python module can be built here: an interpreter with its
# development headers, and pybind11. Sets VARNOLT_PYTHON_FOUND, or
# VARNOLT_PYTHON_MISSING to what is missing; VARNOLT_PYTEST_FOUND where the
# interpreter has pytest, which runs the module's tests.
#
# Without a given Python3_EXECUTABLE, the first python3 on the PATH that
# imports pytest is taken, so that the module is built for the interpreter
# its tests run with; where none does, the first one FindPython gives.
if(NOT Python3_EXECUTABLE)
  string(REPLACE ":" ";" varnolt_path "$ENV{PATH}")
  foreach(dir IN LISTS varnolt_path)
    if(EXISTS "${dir}/python3")
      execute_process(COMMAND "${dir}/python3" -c "import pytest"
                      RESULT_VARIABLE varnolt_no_pytest OUTPUT_QUIET ERROR_QUIET)
      if(varnolt_no_pytest EQUAL 0)
        set(Python3_EXECUTABLE "${dir}/python3" CACHE FILEPATH "The interpreter of the Python module")
        break()
      endif()
    endif()
  endforeach()
endif()
set(VARNOLT_PYTHON_FOUND OFF)
set(VARNOLT_PYTEST_FOUND OFF)
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python3_FOUND)
  set(VARNOLT_PYTHON_MISSING "Python 3 with its development headers (on Debian: apt-get install python3-dev)")
else()
  find_package(pybind11 CONFIG QUIET)
  if(NOT pybind11_FOUND)
    set(VARNOLT_PYTHON_MISSING "pybind11 (on Debian: apt-get install pybind11-dev)")
  else()
    set(VARNOLT_PYTHON_FOUND ON)
    execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import pytest"
                    RESULT_VARIABLE varnolt_no_pytest OUTPUT_QUIET ERROR_QUIET)
    if(varnolt_no_pytest EQUAL 0)
      set(VARNOLT_PYTEST_FOUND ON)
    else()
      set(VARNOLT_PYTHON_MISSING "pytest for ${Python3_EXECUTABLE} (on Debian: apt-get install python3-pytest)")
    endif()
  endif()
endif()
if(NOT VARNOLT_PYTHON_FOUND)
  message(STATUS "The Python module is left out: it needs ${VARNOLT_PYTHON_MISSING}")
endif()
