include(${CMAKE_CURRENT_LIST_DIR}/VornHostHeaders.cmake)
vorn_host_header_package(CLI11::CLI11 CLI)
