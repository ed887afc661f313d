# The Debian package: `cpack -G DEB` in a build folder packs what `cmake --install`
# lays out (tk, the converters, the manual pages). Its dependencies are found from the
# built programs by dpkg-shlibdeps (package dpkg-dev), so libtiff and libnetpbm are named
# as the machine that built it has them.
set(CPACK_GENERATOR DEB)
# Not "tk": Debian has a package of that name (the Tcl windowing toolkit).
set(CPACK_PACKAGE_NAME tk-jpeg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tk developers <tk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JPEG encoder for raw 24-bit RGB images")
set(CPACK_PACKAGE_DESCRIPTION
    "tk encodes raw RGB images into baseline JPEG/JFIF files, byte for byte the same for the same input and options. Converter programs for TIFF, Netpbm and BMP come with it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # the build keeps its debugging symbols; the package does not
include(CPack)
