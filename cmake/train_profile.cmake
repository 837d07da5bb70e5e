# Makes the profile the optimised build is compiled with (Note [The
# optimised build is trained on a generated program] in CMakeLists.txt).
# Run by the build as a script: cmake -DSOURCE=... -DOUT=... -P this file.
#   SOURCE      the project's source folder
#   OUT         the folder of the training: build/ (the instrumented build),
#               raw/ (what one training wrote), data/ (the profile the
#               build reads) and trained.stamp (touched when data/ changed)
#   GENERATOR, BUILD_TYPE, CXX, LAUNCHER, CXXFLAGS, TYPEFLAGS (the build
#   type's flags), WERROR, UNITY, PCH
#               the settings of the build that reads the profile, which the
#               instrumented build copies so that its objects have the same
#               names and the same code
#   JOBS        the instrumented build's jobs
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "training the optimised build: \"${shown}\" failed (${rc})")
  endif()
endfunction()

set(build "${OUT}/build")
# The instrumented build must make the same code as the build it trains,
# flag for flag, or GCC finds the counts of another function in their place;
# it is made anew whenever a setting of the trained build changed.
set(launcher "")
if(LAUNCHER)
  set(launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}")
endif()
string(TOUPPER "${BUILD_TYPE}" type)
set(settings -G "${GENERATOR}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_CXX_COMPILER=${CXX}" ${launcher}
    "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" "-DCMAKE_CXX_FLAGS_${type}=${TYPEFLAGS}"
    "-DOVC_WERROR=${WERROR}" "-DOVC_UNITY=${UNITY}" "-DOVC_PCH=${PCH}")
set(configured "")
if(EXISTS "${OUT}/configured-with")
  file(READ "${OUT}/configured-with" configured)
endif()
if(NOT EXISTS "${build}/CMakeCache.txt" OR NOT configured STREQUAL "${settings}")
  file(REMOVE_RECURSE "${build}" "${OUT}/trained-by")
  run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${build}" ${settings}
      -DOVC_PGO=OFF "-DOVC_PROFILE_GENERATE=${OUT}/raw" -DOVC_TESTS=OFF -DOVC_BENCH=ON)
  file(WRITE "${OUT}/configured-with" "${settings}")
endif()
run("${CMAKE_COMMAND}" --build "${build}" --target ovc frontend_bench -j ${JOBS})

# A training is only as new as the instrumented compiler: the same binary
# trains the same way, so the profile stands until a source changes.
file(SHA256 "${build}/ovc" trainer)
if(EXISTS "${OUT}/trained.stamp" AND EXISTS "${OUT}/trained-by")
  file(READ "${OUT}/trained-by" trained_by)
  if(trained_by STREQUAL trainer)
    return()
  endif()
endif()

file(REMOVE_RECURSE "${OUT}/raw" "${OUT}/program")
run("${build}/bench/frontend_bench" --write "${OUT}/program" --lines 20000)
file(GLOB program_main RELATIVE "${OUT}/program" "${OUT}/program/*.ovi")
string(REGEX REPLACE "\\.ovi$" "" program_main "${program_main}")
run("${build}/ovc" -P "${OUT}/program" -RE "${OUT}/program/errors" "${program_main}")
run("${build}/ovc" -fusion -P "${OUT}/program" -RE "${OUT}/program/errors" "${program_main}")
file(REMOVE_RECURSE "${OUT}/example")
file(COPY "${SOURCE}/examples/" "${SOURCE}/lib/" DESTINATION "${OUT}/example")
run("${build}/ovc" -P "${OUT}/example" -RO "${OUT}/example/listing" -lt hello)

# A training that left no counts would compile the build without a profile
# and without a word.
file(MAKE_DIRECTORY "${OUT}/data")
file(GLOB_RECURSE made RELATIVE "${OUT}/raw" "${OUT}/raw/*.gcda")
if(NOT made)
  message(FATAL_ERROR "training the optimised build: the instrumented compiler left no counts in ${OUT}/raw")
endif()
file(GLOB_RECURSE kept RELATIVE "${OUT}/data" "${OUT}/data/*.gcda")
set(changed FALSE)
foreach(name IN LISTS made)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/raw/${name}" "${OUT}/data/${name}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(NOT differs EQUAL 0)
    run("${CMAKE_COMMAND}" -E copy "${OUT}/raw/${name}" "${OUT}/data/${name}")
    set(changed TRUE)
  endif()
endforeach()
foreach(name IN LISTS kept)
  if(NOT name IN_LIST made)
    file(REMOVE "${OUT}/data/${name}")
    set(changed TRUE)
  endif()
endforeach()
if(changed OR NOT EXISTS "${OUT}/trained.stamp")
  file(TOUCH "${OUT}/trained.stamp")
endif()
file(WRITE "${OUT}/trained-by" "${trainer}")
