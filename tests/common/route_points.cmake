# One route_points test: the arc lengths from route_reference, route_points's
# points for them, and route_reference's check of those against MPFR. The
# files stay in OUT (OUT.lengths, OUT.points) for comparing configurations
# and machines (scripts/test.sh, scripts/cross-test.sh).
# Arguments: -DEMULATOR=... (a list, may be empty) -DREFERENCE=... -DTOOL=... -DSHAPE=... -DRADIUS=... -DOUT=...
set(emulator ${EMULATOR})  # a list: a path in it may hold spaces
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND ${emulator} ${REFERENCE} lengths ${SHAPE} ${RADIUS} ${OUT}.lengths RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "route_reference lengths failed: ${rc}")
endif()
execute_process(COMMAND ${emulator} ${TOOL} ${SHAPE} ${RADIUS} INPUT_FILE ${OUT}.lengths OUTPUT_FILE ${OUT}.points
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "route_points failed: ${rc}")
endif()
execute_process(COMMAND ${emulator} ${REFERENCE} check ${SHAPE} ${RADIUS} ${OUT}.lengths ${OUT}.points
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "route_points differs from the correctly rounded reference")
endif()
