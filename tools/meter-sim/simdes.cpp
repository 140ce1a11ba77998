/*
 * Enciphers one block through OpenSSL's EVP interface, with providers and cipher set up by the
 * first call and shared by later ones.
 */
#include "simdes.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdexcept>

namespace metersim {

// OpenSSL 3 keeps single DES in its legacy provider, loaded once per process.
std::vector<unsigned char> desEncrypt(const std::array<unsigned char, 8>& key, const unsigned char* block) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so it is
    // loaded here too.
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!legacy || !standard || !cipher) throw std::runtime_error("OpenSSL has no single DES");
    std::vector<unsigned char> out(16);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr);
    // Without padding, 8 bytes in give exactly 8 out.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, block, 8);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(8);
    return out;
}

}  // namespace metersim
