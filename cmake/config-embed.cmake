# The built-in configuration: start pages (Brotli-compressed when the client
# is built), the default window icon's pixels, and the update settings.

set(QUELM_UPDATE_ENDPOINT "https://updates.quelm.example/quelm-desktop/release/latest.json"
    CACHE STRING "The updater's manifest URL (https, ending in /latest.json)")
set(QUELM_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTFDRjA1RjBGRTBEQUQxOQpSV1FaclEzKzhBWFA0VEtnNStod0NoOXYzeGdKcko0VlpXYjFnYjFvUGV3c2RDSEE2eVZXZVlERAo="
    CACHE STRING "The minisign public key of the update packages, its key file in base64")

# The domain lands in HTML, a script and C++ strings: keep it to a domain
# name with an optional :port. (An IP address has no subdomains, so the
# capability's "*." pattern could not be compiled and the client would not start.)
if(QUELM_SERVICE_DOMAIN MATCHES "[\"'<>&\\\\ \t/?#@%]" OR NOT QUELM_SERVICE_DOMAIN MATCHES "^[^:]+(:[0-9]+)?$"
   OR QUELM_SERVICE_DOMAIN MATCHES "^[0-9.]+(:[0-9]+)?$" OR QUELM_SERVICE_DOMAIN MATCHES "^\\[")
  message(FATAL_ERROR "QUELM_SERVICE_DOMAIN must be a domain name with an optional :port, got '${QUELM_SERVICE_DOMAIN}'")
endif()
if(NOT QUELM_UPDATE_ENDPOINT MATCHES "^https://[^\"\\\\]+/latest\\.json$")
  message(FATAL_ERROR "QUELM_UPDATE_ENDPOINT must be an https URL ending in /latest.json")
endif()
if(NOT QUELM_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "QUELM_UPDATER_PUBKEY must be base64")
endif()

set(config_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/src/config/build_settings.h.in ${config_gen_dir}/config/build_settings.h @ONLY)

set(QUELM_SERVICE_ORIGIN "https://${QUELM_SERVICE_DOMAIN}")
configure_file(${PROJECT_SOURCE_DIR}/dist-noop/index.html ${config_gen_dir}/dist-noop/index.html @ONLY)

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUELM_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(quelm_compress_assets ${PROJECT_SOURCE_DIR}/tools/compress_assets.cpp)
target_link_libraries(quelm_compress_assets PRIVATE PkgConfig::QUELM_BROTLIENC)

set(config_assets_cpp ${config_gen_dir}/embedded_start_pages.cpp)
add_custom_command(OUTPUT ${config_assets_cpp}
  COMMAND quelm_compress_assets ${config_assets_cpp}
          /.keep=${PROJECT_SOURCE_DIR}/dist-noop/.keep
          /index.html=${config_gen_dir}/dist-noop/index.html
          /.gitkeep=${PROJECT_SOURCE_DIR}/dist-noop/.gitkeep
          /splashscreen.html=${PROJECT_SOURCE_DIR}/dist-noop/splashscreen.html
  DEPENDS quelm_compress_assets ${config_gen_dir}/dist-noop/index.html ${PROJECT_SOURCE_DIR}/dist-noop/.keep
          ${PROJECT_SOURCE_DIR}/dist-noop/.gitkeep ${PROJECT_SOURCE_DIR}/dist-noop/splashscreen.html
  COMMENT "Compressing the start pages"
  VERBATIM)
list(APPEND QUELM_GENERATED_SOURCES ${config_assets_cpp})

quelm_embed_file(DEFAULT_WINDOW_ICON_PIXELS ${PROJECT_SOURCE_DIR}/icons/window-icon-32x32.rgba)
