// Passwords: the forms they are tried in, and qm_set_password. Windows writers encipher with
// the password's bytes in the archive's code page, so "비밀번호" given in UTF-8 is other bytes
// than the cipher wants; the converted form goes first, the bytes as given second, for
// archives written where the two agree. Every copy is wiped when it goes.
#include <cstring>

#include "engine_names.h"
#include "qm_internal.h"

QmPassword& QmPassword::operator=(const QmPassword& other) {
    if (this == &other) return *this;
    Clear();
    given_ = other.given_;
    converted_ = other.converted_;
    has_ = other.has_;
    return *this;
}

void QmPassword::Set(const char* utf8, const std::string& charset) {
    Clear();
    if (utf8 == nullptr) return;
    given_ = utf8;
    has_ = true;
    Reconvert(charset);
}

void QmPassword::Reconvert(const std::string& charset) {
    if (!has_) return;
    WipeText(&converted_);
    if (ConvertFromUtf8(charset, given_, &converted_) && converted_ == given_)
        WipeText(&converted_);
}

void QmPassword::Clear() {
    WipeText(&given_);
    WipeText(&converted_);
    has_ = false;
}

std::vector<const char*> QmPassword::Forms() const {
    std::vector<const char*> forms;
    if (!has_) return forms;
    if (!converted_.empty()) forms.push_back(converted_.c_str());
    forms.push_back(given_.c_str());
    return forms;
}

extern "C" {

QM_API int qm_set_password(qm_archive* archive, const char* password) {
    if (archive == nullptr) return QM_ERR_ARGUMENT;
    return Guarded([&] {
        archive->password.Set(password, archive->shared->charset);
        return QM_OK;
    });
}

}  // extern "C"
