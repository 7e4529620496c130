# The plugins' permission sets, compiled into rv_context as one text constant: nothing is read from
# a file at run time. Included from native/CMakeLists.txt after the rv_context target exists.
set(RV_PERMISSIONS_JSON_FILE "${CMAKE_CURRENT_LIST_DIR}/permissions.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${RV_PERMISSIONS_JSON_FILE}")
file(READ "${RV_PERMISSIONS_JSON_FILE}" RV_PERMISSIONS_JSON)
string(FIND "${RV_PERMISSIONS_JSON}" ")rvperm\"" RV_PERMISSIONS_DELIMITER_AT)
if(NOT RV_PERMISSIONS_DELIMITER_AT EQUAL -1)
  message(FATAL_ERROR "permissions.json contains the raw-string delimiter )rvperm\"")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/permissions_data.cc.in"
  "${RV_GENERATED_DIR}/permissions_data.cc" @ONLY)
target_sources(rv_context PRIVATE "${RV_GENERATED_DIR}/permissions_data.cc")
