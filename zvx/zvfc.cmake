# The filter control tool: hands a compiled blob to the kernel filter driver.
# It links nothing but the C library; the driver's request codes come from
# the driver's header.
add_executable(zvfc ${CMAKE_CURRENT_LIST_DIR}/zvfc/fc_main.c)
target_include_directories(zvfc PRIVATE ${PROJECT_SOURCE_DIR}/platform/zva_driver/include)
