# cmake -DTOOL=<program> -DNAME=<name> -DWHATIS=<one line> -DCOMMANDS=<sub,...> -DHELP2MAN=<path>
#       -DGZIP=<path> -DPAGE=<out.1> -P FpManPage.cmake
# Writes <out.1>.gz: help2man's page from the tool's --help and --version, with a COMMANDS section
# that shows each subcommand's --help as the tool prints it.
set(include_file ${PAGE}.include)
set(text "[COMMANDS]\n")
string(REPLACE "," ";" COMMANDS "${COMMANDS}")
foreach(command ${COMMANDS})
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NAME} ${command} --help failed (${result})")
  endif()
  # Shown as it is printed: roff's escape character and lines that roff would read as requests
  # are escaped, and minus signs are marked as such.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"${NAME} ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${include_file} "${text}")

execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --name=${WHATIS} --include=${include_file}
                        --output=${PAGE} ${TOOL}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${TOOL} (${result})")
endif()
# help2man writes the path it ran into the page's header comment; the page names the tool alone.
file(READ ${PAGE} page)
string(REPLACE "${TOOL}" "${NAME}" page "${page}")
file(WRITE ${PAGE} "${page}")
file(REMOVE ${include_file})
execute_process(COMMAND ${GZIP} -9nf ${PAGE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${PAGE} (${result})")
endif()
