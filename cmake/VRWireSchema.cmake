# vr_wire_schema(SOURCE_ROOT OUT): the static library vripc_proto, the wire
# schema's messages (proto/VRIPC_base.proto, proto/VRIPC.proto) generated
# into OUT by protoc and linked with protobuf-lite. protoc is always the
# build machine's (a cross build finds the host's, the toolchain file says
# so), and it must be the version of the protobuf-lite linked: the generated
# code insists on it. Sets VR_PROTO_FILES in the
# caller's scope (the schema's file names, for other generators).
function(vr_wire_schema source_root out)
  file(MAKE_DIRECTORY ${out})
  set(files VRIPC_base VRIPC)
  set(sources)
  foreach(p ${files})
    add_custom_command(
      OUTPUT ${out}/${p}.pb.cc ${out}/${p}.pb.h
      COMMAND protobuf::protoc --cpp_out=${out} -I ${source_root}/proto ${source_root}/proto/${p}.proto
      DEPENDS ${source_root}/proto/${p}.proto protobuf::protoc
      COMMENT "protoc ${p}.proto")
    list(APPEND sources ${out}/${p}.pb.cc)
  endforeach()
  add_library(vripc_proto STATIC ${sources})
  target_include_directories(vripc_proto SYSTEM PUBLIC ${out} ${Protobuf_INCLUDE_DIRS})
  target_compile_options(vripc_proto PRIVATE -w)
  target_link_libraries(vripc_proto PUBLIC protobuf::libprotobuf-lite)
  set(VR_PROTO_FILES ${files} PARENT_SCOPE)
endfunction()
