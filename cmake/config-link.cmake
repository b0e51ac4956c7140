# ICU's UTS #46 processing maps internationalised host names the way the URL
# Standard (and WebKit) do, for matching page URLs against the capability.
pkg_check_modules(QUELM_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quelm_core PUBLIC PkgConfig::QUELM_ICU)
