include(${CMAKE_CURRENT_LIST_DIR}/VornHostHeaders.cmake)
vorn_host_header_package(nlohmann_json::nlohmann_json nlohmann)
