// A shared library that a test offers as a PKCS#11 provider: it loads, but
// has no C_GetFunctionList.
extern "C" int not_a_provider() { return 0; }
