# Warnings for our own targets only: dependencies are compiled with their own flags.
function(zarv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
  if(ZARV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
