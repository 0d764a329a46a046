# Fails the build when a lower layer includes a higher one. The layers go one
# way: the console at the bottom, the display on it, the intake on top.
#   cmake -DSRC=<src folder> -P check_layers.cmake
set(rules
  "text|console/ display/ intake/ reader/ record/"
  "record|console/ display/ intake/ reader/ text/"
  "console|display/ intake/ reader/"
  "display|intake/ reader/"
  "intake|reader/"
  "reader|console/ display/ intake/")
set(failed "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 above)
  string(REPLACE " " ";" above "${above}")
  file(GLOB files "${SRC}/${layer}/*.cpp" "${SRC}/${layer}/*.h")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      foreach(upper ${above})
        if(line MATCHES "\"${upper}")
          string(APPEND failed "\n  ${file}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "a lower layer includes a higher one (console <- display <- intake):${failed}")
endif()
