#include "keycheck.h"

#include <openssl/err.h>

#include "keytypes.h"

bool key_public_sound(const Key& key, std::string* reason) {
    const KeyTypeInfo* row = key_type_info(key.type);
    const char* fault = row && row->algorithm->public_fault ? row->algorithm->public_fault(key) : nullptr;
    ERR_clear_error();
    if (fault && reason) *reason = fault;
    return fault == nullptr;
}

bool key_private_consistent(const Key& key, std::string* reason) {
    if (key.flags & KEY_FLAG_EXTERNAL) return true;
    const KeyTypeInfo* row = key_type_info(key.type);
    const char* fault = row ? row->algorithm->private_fault(key) : "not a private key type";
    ERR_clear_error();
    if (fault && reason) *reason = fault;
    return fault == nullptr;
}

bool key_size_supported(const Key& key, std::string* reason) {
    const KeyTypeInfo* row = key_type_info(key.type);
    if (!row || !row->algorithm->size_fault) return true;
    const std::string fault = row->algorithm->size_fault(key);
    if (!fault.empty() && reason) *reason = fault;
    return fault.empty();
}
