# A test or benchmark that runs the local service (tests/transport/ServiceProcess.h)
# finds its binary through SERVICE_BIN; when this tree builds the service, the
# program is built after it.
function(tarnhold_runs_local_service target)
  if(TARGET tarnhold-service)
    target_compile_definitions(${target} PRIVATE SERVICE_BIN="$<TARGET_FILE:tarnhold-service>")
    add_dependencies(${target} tarnhold-service)
  else()
    target_compile_definitions(${target} PRIVATE SERVICE_BIN="${CMAKE_BINARY_DIR}/bin/tarnhold-service")
  endif()
endfunction()
