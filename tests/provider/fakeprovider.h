// A PKCS#11 provider for the tests that misbehaves on request, built as the
// shared library FAKE_PROVIDER_MODULE (tests/provider/fakeprovider.cpp).
//
// Behaving, it has one slot with one token ("fake") that needs login and
// takes any PIN (an empty one is refused by the caller before it asks). The
// token holds FAKE_PROVIDER_OBJECTS public-key objects (default 1), each the
// same 1024-bit RSA public key with CKA_ID 01, and the matching private-key
// object; C_Sign returns 128 bytes of 0x5a (no real signature).
//
// The environment variable FAKE_PROVIDER_BEHAVIOUR, read at each call,
// names one way to misbehave:
//   hang-initialize  C_Initialize never returns
//   hang-find        C_FindObjects never returns
//   hang-sign        C_Sign never returns
//   endless-objects  C_FindObjects finds one more public key every time
//   huge-slot-list   C_GetSlotList reports 2^40 slots (and fills none)
//   huge-attribute   C_GetAttributeValue reports a modulus of 2^40 bytes
//   long-signature   C_Sign reports 16384 bytes (it writes only 128)
// Unset or empty, it behaves. A hang is a sleep that only a signal ends.
//
// For fuzzing, fake_provider_script (exported, look it up with dlsym on the
// same library) replaces the behaviour with answers read from a script:
// every call takes one byte that fails it (0xf0 and above) or not, and the
// lengths and counts it reports take one byte each (below 0x80: the true
// value; otherwise one of a table of hostile values: 0, 1, true + 1, 16384,
// 2^32, 2^40, the largest number, twice the true value). C_FindObjects
// takes one byte more: below 0xc0 it finds an object, 0xff reports 5 found
// (writing one), else none. An exhausted script answers truly and finds no
// further object. A script of length 0 ends scripting.
#pragma once

#include <cstddef>

#ifdef FAKE_PROVIDER_MODULE_PATH
constexpr const char* FAKE_PROVIDER_MODULE = FAKE_PROVIDER_MODULE_PATH;
#endif

extern "C" void fake_provider_script(const unsigned char* bytes, size_t length);
using FakeProviderScriptFn = void (*)(const unsigned char* bytes, size_t length);
