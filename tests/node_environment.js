// Linked into the test programs that node runs (tests/CMakeLists.txt): emscripten gives a
// program a made-up environment of its own, and the tests read QUILL_SOURCE_DIR, TMPDIR and TZ
// from the real one.
Module.preRun = (Module.preRun || []).concat(() => Object.assign(ENV, process.env));
