# zarvo_embed(target NAMESPACE [BASE folder] files...): embeds files (paths relative to BASE,
# by default the calling folder) in `target`. Their table is `NAMESPACE::embedded_files()`, from
# the generated header "embedded/NAMESPACE.hpp" (each "::" of the namespace an "_"), each file
# named by its path relative to BASE. Registered by
# `engine::assets::embed(world, NAMESPACE::embedded_files())`, they are found as
# "embedded://zarvo/<relative path>". The one way files get into a program: the engine's own
# fonts and shaders and the client's files come in by it. Defined before any library's folder is
# read; the generator, zarvo_embed_files, is built in engine/.
function(zarvo_embed target namespace)
  cmake_parse_arguments(PARSE_ARGV 2 embed "" "BASE" "")
  set(base ${CMAKE_CURRENT_SOURCE_DIR})
  if(DEFINED embed_BASE)
    set(base ${embed_BASE})
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  string(REPLACE "::" "_" stem ${namespace})
  set(files)
  foreach(file ${embed_UNPARSED_ARGUMENTS})
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${base})
    list(APPEND files ${path})
  endforeach()
  add_custom_command(
    OUTPUT ${out_dir}/${stem}.cpp ${out_dir}/${stem}.hpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND zarvo_embed_files ${out_dir}/${stem}.cpp ${out_dir}/${stem}.hpp ${namespace}
            ${base} ${files}
    DEPENDS zarvo_embed_files ${files}
    COMMENT "Embedding ${namespace}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/${stem}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
