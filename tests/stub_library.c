/* A library with a real library's ABI name and none of its functions. */
int glyphmill_stub_library(void) { return 0; }
