# Links named resources into a target, where the platform finds each one by
# its name.
#
#   varnica_add_resources(target NAME file [NAME file ...])
#
# On Windows they are the executable's own PE resources, compiled by the
# resource compiler: what a file holds decides its kind (a form description,
# .dfm, is RCDATA; an icon, .ico, an icon group; an application manifest,
# .manifest, a manifest; a resource script, .rc, is taken as it stands, under
# the names it gives itself). Elsewhere each lands in an ELF section of its
# own (see below). Each file is a dependency of the resources' object, so
# that a change to it rebuilds them.
function(varnica_add_resources target)
  if(WIN32)
    varnica_add_pe_resources(${target} ${ARGN})
  else()
    varnica_add_elf_resources(${target} ${ARGN})
  endif()
endfunction()

# The icon keeps the language that Windows looks for first in an English
# program (LANG_ENGLISH, SUBLANG_ENGLISH_US: 0x0409).
function(varnica_add_pe_resources target)
  set(script "#include <windows.h>\n")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name file)
    get_filename_component(file "${file}" ABSOLUTE)
    get_filename_component(extension "${file}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    if(extension STREQUAL ".dfm")
      string(APPEND script "${name} RCDATA \"${file}\"\n")
    elseif(extension STREQUAL ".ico")
      string(APPEND script "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n${name} ICON \"${file}\"\n")
    elseif(extension STREQUAL ".manifest")
      string(APPEND script "${name} RT_MANIFEST \"${file}\"\n")
    elseif(extension STREQUAL ".rc")
      string(APPEND script "#include \"${file}\"\n")
    else()
      message(FATAL_ERROR "No Windows resource kind for ${file}")
    endif()
    set_property(SOURCE "${generated}" APPEND PROPERTY OBJECT_DEPENDS "${file}")
  endwhile()
  file(GENERATE OUTPUT "${generated}" CONTENT "${script}")
  target_sources(${target} PRIVATE "${generated}")
endfunction()

# Each resource lands in a section of its own (".rsrc.NAME"), so binutils can
# read it straight from the file, and gets an entry in the "vcl_resources"
# table, where the platform finds it by name. The entries are three
# address-sized fields each, aligned to the pointer size, so that they lie
# end to end as an array of them does in C++. Section types are written with
# "%": "@" starts a comment on 32-bit ARM, and the assembler takes "%"
# everywhere.
function(varnica_add_elf_resources target)
  set(assembly "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name file)
    get_filename_component(file "${file}" ABSOLUTE)
    string(APPEND assembly
      "  .section .rsrc.${name},\"a\"\n"
      "  .balign 16\n"
      "${target}_${name}_data:\n"
      "  .incbin \"${file}\"\n"
      "${target}_${name}_end:\n"
      "  .section .rodata.str1.1,\"aMS\",%progbits,1\n"
      "${target}_${name}_name:\n"
      "  .asciz \"${name}\"\n"
      "  .section vcl_resources,\"aw\"\n"
      "  .balign ${CMAKE_SIZEOF_VOID_P}\n"
      "  .dc.a ${target}_${name}_name, ${target}_${name}_data\n"
      "  .dc.a ${target}_${name}_end - ${target}_${name}_data\n")
      set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S"
        APPEND PROPERTY OBJECT_DEPENDS "${file}")
  endwhile()
  string(APPEND assembly "  .section .note.GNU-stack,\"\",%progbits\n")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S" CONTENT "${assembly}")
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S")
endfunction()
