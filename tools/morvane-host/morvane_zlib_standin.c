/* The host's own module as far as the plugin sees it: zlib's five functions, exported by name
 * from the static zlib linked in whole (the .def names them). The real host carries zlib the
 * same way. */
