// A PKCS#11 provider for the tests that stands in front of SoftHSM2 and
// shows one of its tokens as a token that needs no login: the token whose
// label is in OPEN_TOKEN_LABEL loses the login-required flag in its token
// information, and every session opened on it is logged in here with the
// PIN in OPEN_TOKEN_PIN, so that its private keys sign without the caller
// logging in. Every other call goes to SoftHSM2 unchanged.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <p11-kit/pkcs11.h>

namespace {

// The SoftHSM2 library, loaded once and closed when this library goes.
class InnerModule {
public:
    ~InnerModule() {
        if (handle_) ::dlclose(handle_);
    }
    CK_FUNCTION_LIST_PTR functions() {
        if (functions_) return functions_;
        if (!handle_) handle_ = ::dlopen(SOFTHSM_MODULE_PATH, RTLD_NOW);
        if (!handle_) return nullptr;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle_, "C_GetFunctionList"));
        if (!get || get(&functions_) != CKR_OK) functions_ = nullptr;
        return functions_;
    }

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
};

InnerModule inner;
CK_FUNCTION_LIST table;

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The label without the blanks that pad it to its 32 bytes.
std::string label_of(const CK_TOKEN_INFO& info) {
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

bool is_open_token(const CK_TOKEN_INFO& info) {
    const std::string wanted = env_or_empty("OPEN_TOKEN_LABEL");
    return !wanted.empty() && label_of(info) == wanted;
}

CK_RV get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    CK_RV rv = inner.functions()->C_GetTokenInfo(slot, info);
    if (rv == CKR_OK && is_open_token(*info)) info->flags &= ~static_cast<CK_FLAGS>(CKF_LOGIN_REQUIRED);
    return rv;
}

CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                   CK_SESSION_HANDLE_PTR session) {
    CK_FUNCTION_LIST_PTR f = inner.functions();
    CK_RV rv = f->C_OpenSession(slot, flags, application, notify, session);
    CK_TOKEN_INFO info;
    if (rv != CKR_OK || f->C_GetTokenInfo(slot, &info) != CKR_OK || !is_open_token(info)) return rv;
    std::string pin = env_or_empty("OPEN_TOKEN_PIN");
    CK_RV login = f->C_Login(*session, CKU_USER, reinterpret_cast<unsigned char*>(pin.data()), pin.size());
    if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) {
        f->C_CloseSession(*session);
        return login;
    }
    return CKR_OK;
}

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    CK_FUNCTION_LIST_PTR f = inner.functions();
    if (!f) return CKR_GENERAL_ERROR;
    table = *f;
    table.C_GetTokenInfo = get_token_info;
    table.C_OpenSession = open_session;
    *list = &table;
    return CKR_OK;
}
