# The hardening a distribution expects of the programs it ships: stack protector, checked
# libc calls where the size is known, read-only relocations bound at start-up. The sanitizer
# and fuzz builds instrument the code their own way and go without it; the checked libc
# calls need the optimizer, so an unoptimized (Debug) build goes without those.
if(NOT QUILLON_SANITIZE AND NOT QUILLON_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
