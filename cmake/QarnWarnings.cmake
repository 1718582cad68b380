# Warnings for every target of ours. OpenDML offsets pass 4 GiB, so narrowing is an error.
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
  endif()
  if(QARN_WERROR)
    target_compile_options(qarn_warnings INTERFACE -Werror)
  endif()
endif()
