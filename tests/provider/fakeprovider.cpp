// The misbehaving PKCS#11 provider of the tests; what it does is described
// in fakeprovider.h.
#include "fakeprovider.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace {

// The one key: a 1024-bit RSA modulus and the exponent 65537.
const unsigned char MODULUS[128] = {
    0xbe, 0xeb, 0x72, 0x1b, 0x46, 0xe0, 0x77, 0x92, 0x3f, 0x51, 0x8e, 0x15, 0x27, 0x7f, 0xf4, 0x1e,
    0xaf, 0x6e, 0x34, 0x09, 0xb7, 0xe0, 0x5f, 0x50, 0xb2, 0x75, 0xc4, 0x1e, 0x2c, 0x1f, 0x12, 0x80,
    0xd6, 0x64, 0xbe, 0x12, 0x04, 0x5d, 0x45, 0x28, 0x77, 0xc5, 0xd2, 0x37, 0xc5, 0x4a, 0x30, 0x5e,
    0x5c, 0xcf, 0x9d, 0x82, 0xdd, 0x51, 0x15, 0x39, 0x26, 0x96, 0xff, 0x24, 0x13, 0xb9, 0x40, 0x2d,
    0x6c, 0x21, 0xa9, 0x43, 0x43, 0xa1, 0x58, 0x37, 0xe7, 0x90, 0x34, 0x93, 0x0d, 0x96, 0x9b, 0x60,
    0x00, 0xbd, 0x52, 0x65, 0x7b, 0xb3, 0x35, 0xf2, 0x07, 0x2d, 0x61, 0x6c, 0x46, 0xf1, 0x6a, 0x4d,
    0xbe, 0x25, 0x6f, 0xf6, 0xbf, 0x10, 0x18, 0xa4, 0x90, 0x88, 0xac, 0x79, 0x07, 0x0c, 0x1d, 0x70,
    0xac, 0xf0, 0x4a, 0x8d, 0xc4, 0x9d, 0x2d, 0x25, 0xda, 0xd8, 0x33, 0x74, 0xe5, 0x24, 0x68, 0x9f,
};
const unsigned char EXPONENT[3] = {0x01, 0x00, 0x01};
const unsigned char ID[1] = {0x01};
constexpr CK_ULONG SIGNATURE_SIZE = sizeof MODULUS;
constexpr CK_OBJECT_HANDLE PUBLIC_OBJECT = 1, PRIVATE_OBJECT = 2;

std::string behaviour() {
    const char* value = std::getenv("FAKE_PROVIDER_BEHAVIOUR");
    return value ? value : "";
}
bool behaves_as(const char* name) { return behaviour() == name; }

[[noreturn]] void hang() {
    for (;;) sleep(1000);
}

// The script of fake_provider_script, and how far the calls have read it.
std::vector<unsigned char> script;
size_t script_at = 0;
bool scripted = false;

bool next_byte(unsigned char* b) {
    if (!scripted || script_at >= script.size()) return false;
    *b = script[script_at++];
    return true;
}
// Whether the script fails this call.
bool fails() {
    unsigned char b = 0;
    return next_byte(&b) && b >= 0xf0;
}
// The length or count the call reports where `truth` is the true one.
CK_ULONG reported(CK_ULONG truth) {
    unsigned char b = 0;
    if (!next_byte(&b) || b < 0x80) return truth;
    const CK_ULONG hostile[] = {0, 1, truth + 1, 16384, CK_ULONG(1) << 32, CK_ULONG(1) << 40,
                                ~CK_ULONG(0), truth * 2};
    return hostile[b & 7];
}

void pad(CK_UTF8CHAR* field, size_t size, const char* text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

// The object class the search looks for, and how many objects are left.
CK_OBJECT_CLASS search_class = CKO_PUBLIC_KEY;
unsigned long objects_left = 0;

unsigned long object_count() {
    const char* value = std::getenv("FAKE_PROVIDER_OBJECTS");
    return value ? std::strtoul(value, nullptr, 10) : 1;
}

CK_RV initialize(void*) {
    if (behaves_as("hang-initialize")) hang();
    return fails() ? CKR_FUNCTION_FAILED : CKR_OK;
}
CK_RV finalize(void*) { return fails() ? CKR_FUNCTION_FAILED : CKR_OK; }

CK_RV get_info(CK_INFO_PTR info) {
    if (fails()) return CKR_FUNCTION_FAILED;
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    pad(info->manufacturerID, sizeof info->manufacturerID, "fake");
    pad(info->libraryDescription, sizeof info->libraryDescription, "misbehaving test provider");
    info->libraryVersion = {1, 0};
    return CKR_OK;
}

CK_RV get_slot_list(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (fails()) return CKR_FUNCTION_FAILED;
    if (behaves_as("huge-slot-list")) {
        *count = CK_ULONG(1) << 40;
        return list ? CKR_BUFFER_TOO_SMALL : CKR_OK;
    }
    if (list && *count >= 1) list[0] = 0;
    *count = reported(1);
    return CKR_OK;
}

CK_RV get_token_info(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
    if (fails()) return CKR_FUNCTION_FAILED;
    std::memset(info, 0, sizeof *info);
    pad(info->label, sizeof info->label, "fake");
    pad(info->manufacturerID, sizeof info->manufacturerID, "fake");
    pad(info->model, sizeof info->model, "fake");
    pad(info->serialNumber, sizeof info->serialNumber, "1");
    info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED;
    return CKR_OK;
}

CK_RV open_session(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    if (fails()) return CKR_FUNCTION_FAILED;
    *session = 1;
    return CKR_OK;
}
CK_RV close_session(CK_SESSION_HANDLE) { return fails() ? CKR_FUNCTION_FAILED : CKR_OK; }
CK_RV login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    return fails() ? CKR_FUNCTION_FAILED : CKR_OK;
}

CK_RV find_objects_init(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR filter, CK_ULONG count) {
    if (fails()) return CKR_FUNCTION_FAILED;
    search_class = CKO_PUBLIC_KEY;
    for (CK_ULONG i = 0; i < count; ++i)
        if (filter[i].type == CKA_CLASS && filter[i].ulValueLen == sizeof search_class)
            std::memcpy(&search_class, filter[i].pValue, sizeof search_class);
    objects_left = search_class == CKO_PUBLIC_KEY ? object_count() : 1;
    return CKR_OK;
}

CK_RV find_objects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objects, CK_ULONG room, CK_ULONG_PTR found) {
    if (behaves_as("hang-find")) hang();
    if (fails()) return CKR_FUNCTION_FAILED;
    *found = 0;
    if (room == 0) return CKR_OK;
    const CK_OBJECT_HANDLE object = search_class == CKO_PUBLIC_KEY ? PUBLIC_OBJECT : PRIVATE_OBJECT;
    if (scripted) {
        unsigned char b = 0;
        if (!next_byte(&b) || (b >= 0xc0 && b != 0xff)) return CKR_OK;
        objects[0] = object;
        *found = b == 0xff ? 5 : 1;
        return CKR_OK;
    }
    if (objects_left == 0 && !behaves_as("endless-objects")) return CKR_OK;
    if (objects_left > 0) objects_left--;
    objects[0] = object;
    *found = 1;
    return CKR_OK;
}
CK_RV find_objects_final(CK_SESSION_HANDLE) { return fails() ? CKR_FUNCTION_FAILED : CKR_OK; }

CK_RV get_attribute_value(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    if (fails()) return CKR_FUNCTION_FAILED;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        const unsigned char* value = nullptr;
        CK_ULONG size = 0;
        switch (a.type) {
        case CKA_ID: value = ID, size = sizeof ID; break;
        case CKA_MODULUS: value = MODULUS, size = sizeof MODULUS; break;
        case CKA_PUBLIC_EXPONENT: value = EXPONENT, size = sizeof EXPONENT; break;
        default:
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        if (a.pValue) {
            if (a.ulValueLen < size && !scripted) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_BUFFER_TOO_SMALL;
                continue;
            }
            std::memcpy(a.pValue, value, std::min(size, a.ulValueLen));
        }
        a.ulValueLen = a.type == CKA_MODULUS && behaves_as("huge-attribute") ? CK_ULONG(1) << 40 : reported(size);
    }
    return rv;
}

CK_RV sign_init(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return fails() ? CKR_FUNCTION_FAILED : CKR_OK;
}

CK_RV sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR signature, CK_ULONG_PTR length) {
    if (behaves_as("hang-sign")) hang();
    if (fails()) return CKR_FUNCTION_FAILED;
    if (!signature) {
        *length = SIGNATURE_SIZE;
        return CKR_OK;
    }
    if (*length < SIGNATURE_SIZE) {
        *length = SIGNATURE_SIZE;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memset(signature, 0x5a, SIGNATURE_SIZE);
    *length = behaves_as("long-signature") ? 16384 : reported(SIGNATURE_SIZE);
    return CKR_OK;
}

CK_FUNCTION_LIST make_table() {
    CK_FUNCTION_LIST t{};
    t.version = {2, 40};
    t.C_Initialize = initialize;
    t.C_Finalize = finalize;
    t.C_GetInfo = get_info;
    t.C_GetSlotList = get_slot_list;
    t.C_GetTokenInfo = get_token_info;
    t.C_OpenSession = open_session;
    t.C_CloseSession = close_session;
    t.C_Login = login;
    t.C_FindObjectsInit = find_objects_init;
    t.C_FindObjects = find_objects;
    t.C_FindObjectsFinal = find_objects_final;
    t.C_GetAttributeValue = get_attribute_value;
    t.C_SignInit = sign_init;
    t.C_Sign = sign;
    return t;
}

CK_FUNCTION_LIST table = make_table();

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    *list = &table;
    return CKR_OK;
}

extern "C" void fake_provider_script(const unsigned char* bytes, size_t length) {
    script.assign(bytes, bytes + length);
    script_at = 0;
    scripted = length > 0;
}
