# norvale_embed_helper(NAME <name> PROGRAM <executable target> INTO <target>)
#
# Carries the built program inside <target> as bytes: a source generated at
# build time defines preparation::embedded_helper::programs::<name>(), which
# src/preparation/embedded_helper.hpp declares with
# NORVALE_EMBEDDED_HELPER(<name>). <name> must be a C++ identifier. The
# program is linked stripped, so that what is embedded is only code.
#
# A helper program cannot link norvale_core: the core carries the helper, so
# the helper would carry itself. Link the libraries it needs directly.
function(norvale_embed_helper)
  cmake_parse_arguments(H "" "NAME;PROGRAM;INTO" "" ${ARGN})
  if(NOT H_NAME OR NOT H_PROGRAM OR NOT H_INTO)
    message(FATAL_ERROR "norvale_embed_helper needs NAME, PROGRAM and INTO")
  endif()
  target_link_options(${H_PROGRAM} PRIVATE -s)
  set(out ${CMAKE_BINARY_DIR}/embedded_helpers/${H_INTO}/${H_NAME}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND}
      -DNAME=${H_NAME}
      -DPROGRAM=$<TARGET_FILE:${H_PROGRAM}>
      -DOUTPUT=${out}
      -P ${NORVALE_ROOT}/cmake/embed_helper_bytes.cmake
    DEPENDS ${H_PROGRAM} $<TARGET_FILE:${H_PROGRAM}> ${NORVALE_ROOT}/cmake/embed_helper_bytes.cmake
    COMMENT "Embedding the helper program ${H_NAME} into ${H_INTO}"
    VERBATIM)
  # The consumer may live in another folder: it needs a target here to run
  # the command and to know that the file is generated.
  add_custom_target(${H_INTO}_helper_${H_NAME} DEPENDS ${out})
  set_source_files_properties(${out} TARGET_DIRECTORY ${H_INTO} PROPERTIES GENERATED TRUE)
  target_sources(${H_INTO} PRIVATE ${out})
  add_dependencies(${H_INTO} ${H_INTO}_helper_${H_NAME})
endfunction()
