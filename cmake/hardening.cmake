# Hardening of the native (ELF) build, as Debian builds its packages and
# lintian checks them: fortified C library calls, the whole GOT read-only
# after start-up (full RELRO: relro and bind-now), and no .comment section
# (the compilers' version strings) in the programs and the tool. Everything
# of this project links launcher_flags, so its tests and benchmarks are built
# the same way. The Windows build (PE) has neither RELRO nor .comment, and
# mingw-w64 would need libssp for the fortified calls: it is left as it is.
if(NOT WIN32)
  # Fortified calls need optimisation: not in the Debug builds (sanitizers, fuzzing).
  target_compile_definitions(launcher_flags INTERFACE
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:_FORTIFY_SOURCE=2>")
  target_link_options(launcher_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

# launcher_harden_program(target): a packaged program without .comment (the
# C runtime's start files bring one whatever the compiler is told), removed
# after every link. Called where the target is made.
function(launcher_harden_program target)
  if(NOT WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}> VERBATIM)
  endif()
endfunction()
