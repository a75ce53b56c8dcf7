// The address sanitizer's defaults for the window's test programs, which run
// over the sanitized copies of the window's libraries (app/CMakeLists.txt):
// the first fault ends the test and is its failure; the leak check is off,
// as for the window walks, since a test that ends with a task still
// suspended leaves its frame behind without a fault of the code under test.
// Linked only where the sanitizer's run-time is (the symbol is the run-time's
// hook, looked up weakly).
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
