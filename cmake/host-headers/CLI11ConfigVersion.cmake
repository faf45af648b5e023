# The build machine's package, whatever its version: the native build checks it.
set(PACKAGE_VERSION_COMPATIBLE TRUE)
