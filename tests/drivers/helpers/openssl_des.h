#pragma once

// OpenSSL's single DES (EVP "DES-ECB" through the legacy provider), the
// reference the tests compare the driver's cipher with.

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>

namespace testing_support {

// OpenSSL 3 keeps single DES in its legacy provider.
class OpenSslDes {
public:
    OpenSslDes()
        : legacy_(OSSL_PROVIDER_load(nullptr, "legacy")), default_(OSSL_PROVIDER_load(nullptr, "default")),
          cipher_(EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr)) {}
    ~OpenSslDes() {
        EVP_CIPHER_free(cipher_);
        if (default_) OSSL_PROVIDER_unload(default_);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
    }
    bool ready() const { return cipher_ != nullptr; }

    std::array<unsigned char, 8> run(const std::array<unsigned char, 8>& key, const std::array<unsigned char, 8>& in, bool encrypt) const {
        std::array<unsigned char, 8> out{};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_CipherInit_ex2(ctx, cipher_, key.data(), nullptr, encrypt ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), 8);
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }

private:
    OSSL_PROVIDER* legacy_;
    OSSL_PROVIDER* default_;
    EVP_CIPHER* cipher_;
};

}  // namespace testing_support
