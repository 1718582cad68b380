# Warnings for every target of ours. OpenDML offsets pass 4 GiB, so narrowing is an error: with
# GCC (Linux and the MinGW cross build) -Wconversion and -Wsign-conversion are on with -Werror for
# every target that links qarn_warnings, except those that qarn_allow_narrowing() names (the
# remuxer and its test, see src/tools/qarn-avimux). clang (the fuzz build) gets neither and
# builds without -Werror.
add_library(qarn_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(qarn_warnings INTERFACE
      -Wall -Wextra -Wshadow=local
      # COM interfaces have no virtual destructor by design: objects die through Release().
      -Wno-non-virtual-dtor
      # Interface method tables leave parameters unused on purpose.
      -Wno-unused-parameter)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GUID-keyed interface casts through void** are the COM idiom.
    target_compile_options(qarn_warnings INTERFACE -Wno-strict-aliasing)
    # GCC 12 reports overflows inside libstdc++'s own copy loops at -O2/-O3 that cannot happen
    # (the known false positives of its flow analysis); ASan and the fuzzers check the real thing.
    target_compile_options(qarn_warnings INTERFACE -Wno-stringop-overflow -Wno-restrict -Wno-array-bounds)
    # Read on the target that links qarn_warnings.
    target_compile_options(qarn_warnings INTERFACE
        "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:QARN_ALLOW_NARROWING>>>:-Wconversion;-Wsign-conversion>")
  endif()
  if(QARN_WERROR)
    target_compile_options(qarn_warnings INTERFACE -Werror)
  endif()
endif()

# A target whose narrowing conversions are not yet checked: the warnings stay off for it alone.
function(qarn_allow_narrowing target)
  set_target_properties(${target} PROPERTIES QARN_ALLOW_NARROWING ON)
endfunction()
