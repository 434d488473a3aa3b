# Links named resources into a target. Each one lands in a section of its own
# (".rsrc.NAME"), so binutils can read it straight from the file, and gets an
# entry in the "vcl_resources" table, where the platform finds it by name.
# The entries are three address-sized fields each, aligned to the pointer
# size, so that they lie end to end as an array of them does in C++.
#
#   varnica_add_resources(target NAME file [NAME file ...])
function(varnica_add_resources target)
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
      "  .section .rodata.str1.1,\"aMS\",@progbits,1\n"
      "${target}_${name}_name:\n"
      "  .asciz \"${name}\"\n"
      "  .section vcl_resources,\"aw\"\n"
      "  .balign ${CMAKE_SIZEOF_VOID_P}\n"
      "  .dc.a ${target}_${name}_name, ${target}_${name}_data\n"
      "  .dc.a ${target}_${name}_end - ${target}_${name}_data\n")
      set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S"
        APPEND PROPERTY OBJECT_DEPENDS "${file}")
  endwhile()
  string(APPEND assembly "  .section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S" CONTENT "${assembly}")
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S")
endfunction()
