# Warnings, sanitizers and platform flags shared by every target of ours.
add_library(quvo_defaults INTERFACE)
target_compile_options(quvo_defaults INTERFACE -Wall -Wextra -Werror)
# GCC 12's flow warnings misfire at -O2 on std::string, std::variant and std::optional copies;
# in optimised builds they stay warnings, and the debug build keeps them errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quvo_defaults INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-Wno-error=restrict;-Wno-error=maybe-uninitialized;-Wno-error=stringop-overflow;-Wno-error=array-bounds>)
endif()
# Boost 1.74's Asio uses std::exchange without <utility>; C++23 needs it first.
target_compile_options(quvo_defaults INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-include$<SEMICOLON>utility>)
if(QUVO_SANITIZE)
  # No vptr check: WebKit's JavaScript engine reaches our instrumented shared_ptr
  # code through symbol interposition, and the check misfires on its objects.
  target_compile_options(quvo_defaults INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quvo_defaults INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(WIN32)
  target_compile_definitions(quvo_defaults INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()

# quvo_set_unicode_entry(target): wWinMain/wmain entry for Windows executables.
function(quvo_set_unicode_entry target)
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
