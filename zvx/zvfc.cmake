# The filter control tool: hands a compiled blob to the kernel filter driver.
# It links nothing but the C library; it takes the blob header's layout and
# the driver's request codes from their headers only.
add_executable(zvfc ${CMAKE_CURRENT_LIST_DIR}/zvfc/fc_main.c)
target_include_directories(zvfc PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/include
  ${PROJECT_SOURCE_DIR}/platform/zva_driver/include)
