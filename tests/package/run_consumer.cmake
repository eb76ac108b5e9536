# Installs the build into a fresh prefix, then builds and runs the console sample against it,
# once through find_package(PlokApi) and once through pkg-config (plokapi).
# Variables: BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER CXX_FLAGS BUILD_TYPE
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${result}): ${command}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE leaked ${prefix}/include/*/detail/*)
if(leaked)
    message(FATAL_ERROR "implementation headers installed: ${leaked}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${WORK_DIR}/cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DPLOK_SAMPLES_DIR=${SOURCE_DIR}/api_client/samples)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run(${WORK_DIR}/cmake/PlokApi.ConsoleSample ignored arguments)

# The same with pkg-config; the .pc file finds the prefix from its own place.
file(GLOB pcfile ${prefix}/lib*/pkgconfig/plokapi.pc ${prefix}/lib/*/pkgconfig/plokapi.pc)
get_filename_component(pcdir "${pcfile}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs plokapi OUTPUT_VARIABLE flags
    RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know plokapi")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxxflags UNIX_COMMAND "${CXX_FLAGS}")
set(copy ${WORK_DIR}/pkgconfig/src/api_client/samples)
file(COPY ${SOURCE_DIR}/api_client/samples/ DESTINATION ${copy}
    FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
file(GLOB sources ${copy}/*.cpp)
run(${CXX_COMPILER} -std=c++20 ${cxxflags} -I${WORK_DIR}/pkgconfig/src ${sources} ${flags}
    -o ${WORK_DIR}/pkgconfig/PlokApi.ConsoleSample)
run(${WORK_DIR}/pkgconfig/PlokApi.ConsoleSample)

# A passing run leaves nothing behind: the prefix holds a copy of every program. A failing one
# keeps its folder for a look.
file(REMOVE_RECURSE ${WORK_DIR})
