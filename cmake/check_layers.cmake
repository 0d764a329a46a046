# Fails the build when a file of src includes one it must not. The folders
# are layers that go one way: each may include its own files and those of
# the folders listed for it below, nothing else. Inside the console the files
# go one way as well, by folder (the screen, then the caller's connection,
# then the keys) and by file: each may include only those before it in
# console_order. Both include forms are read ("..." and <...>), and a path
# with ./ or ../ counts as the file it names.
#   cmake -DSRC=<src folder> -P check_layers.cmake
cmake_minimum_required(VERSION 3.20)
set(may_include_text "")
set(may_include_record "")
set(may_include_base "")
set(may_include_store "record base text")
set(may_include_console "base text")
set(may_include_display "console base text")
set(may_include_intake "display console store base record text")
set(may_include_reader "record base text")
set(may_include_top "intake display console store base record text")  # src/main.cpp

# The console, bottom first: the end of a run (thrown from anywhere in it),
# the screen (the model and its presenters), the caller's connection (the
# terminal device, telnet, the one write loop, start and wait), the keys
# (decoding, the type-ahead, the line editor), and the one reset of it all.
set(console_order
  run_end
  screen/screen screen/render screen/plain_lines screen/terminal_kind screen/utf8_probe
  link/telnet link/tty link/socket_options link/output link/telnet_link link/idle_limit link/terminal
  keys/key_decoder keys/keyboard keys/line_input
  reset)

# The layer (the first folder under src, "top" for src itself) and the name
# of the file at path (relative to src) inside its layer, without its
# extension: console/keys/keyboard.cpp is keys/keyboard of the console.
function(place_of path layer_var name_var)
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME_WE)
  if(folder STREQUAL "")
    set(layer top)
  else()
    string(REGEX REPLACE "/.*" "" layer "${folder}")
    string(LENGTH "${layer}" layer_length)
    string(SUBSTRING "${folder}" ${layer_length} -1 inside)  # "" or "/keys"
    if(NOT inside STREQUAL "")
      string(SUBSTRING "${inside}" 1 -1 inside)
      set(name "${inside}/${name}")
    endif()
  endif()
  set(${layer_var} "${layer}" PARENT_SCOPE)
  set(${name_var} "${name}" PARENT_SCOPE)
endfunction()

set(failed "")
file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.cpp" "${SRC}/*.h")
foreach(file ${files})
  place_of("${file}" layer name)
  if(NOT DEFINED may_include_${layer})
    string(APPEND failed "\n  ${file}: the folder ${layer} has no place among the layers")
    continue()
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS "${SRC}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(form "${CMAKE_MATCH_1}")
    set(included "${CMAKE_MATCH_2}")
    # A quoted include is looked for beside the file first, then in src.
    cmake_path(SET beside NORMALIZE "${SRC}/${folder}/${included}")
    cmake_path(SET in_src NORMALIZE "${SRC}/${included}")
    if(form STREQUAL "\"" AND EXISTS "${beside}")
      set(target "${beside}")
    elseif(EXISTS "${in_src}")
      set(target "${in_src}")
    else()
      continue()  # a system or library header
    endif()
    file(RELATIVE_PATH target "${SRC}" "${target}")
    if(target MATCHES "^\\.\\./")
      continue()  # outside src
    endif()
    place_of("${target}" target_layer target_name)
    if(NOT target_layer STREQUAL layer)
      string(REPLACE " " ";" allowed "${may_include_${layer}}")
      if(NOT target_layer IN_LIST allowed)
        string(APPEND failed "\n  ${file}: ${line}  (${layer} may include only: ${may_include_${layer}})")
      endif()
    elseif(layer STREQUAL "console" AND NOT target_name STREQUAL name)
      list(FIND console_order "${name}" rank)
      list(FIND console_order "${target_name}" target_rank)
      if(rank LESS 0)
        string(APPEND failed "\n  ${file}: not in the console's order (console_order in cmake/check_layers.cmake)")
      elseif(target_rank LESS 0 OR target_rank GREATER rank)
        string(APPEND failed "\n  ${file}: ${line}  (console/${target_name} stands above console/${name})")
      endif()
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "an include goes up or sideways among the layers "
                      "(text, record, base <- store, console <- display <- intake; text, record, base <- reader):${failed}")
endif()
