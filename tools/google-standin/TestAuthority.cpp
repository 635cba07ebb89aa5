/*
 * Builds a self-signed P-256 authority and a server certificate signed by it, or takes a server
 * certificate, its key and the authority's certificate from PEM text. An object loaded from text
 * has no authority key, so it can serve but not sign. The object owns the raw OpenSSL pointers
 * until its destructor, and keeps the authority's certificate as PEM text as well. The string
 * constructor reads back what serverPEM() writes, so the two must keep one block order.
 */
#include "tools/google-standin/TestAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace dorediz::tools {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

// Some values are computed from the certificates in the context: "hash" digests the public key of
// `cert`, and "keyid:always" copies the key identifier of `issuer`. Both must be in place before
// the call.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // The certificate stores a copy, so `ext` is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null `issuer` makes a self-signed authority, and `issuerKey` must then be the private half of
// `key`. The caller owns the result.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = X509_new();
    check(cert != nullptr, "new");
    // Versions count from zero: 2 is X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial takes 16 bytes in DER; a set bit would cost a leading zero
    // byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting an hour back tolerates a client whose clock runs a little behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Dorediz test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (issuer) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert, signer, NID_subject_key_identifier, "hash");
    }
    // Signing comes last, because the signature covers every field and extension set above.
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign");
    return cert;
}

}  // namespace

TestAuthority::TestAuthority() { make(); }

void TestAuthority::make() {
    caKey_ = EVP_EC_gen("P-256");
    serverKey_ = EVP_EC_gen("P-256");
    check(caKey_ && serverKey_, "key");
    // A name of its own: several authorities may be trusted in one process, and a chain is
    // built by the issuer's name.
    unsigned char tag[8];
    RAND_bytes(tag, sizeof tag);
    std::string caName = "Dorediz test authority ";
    for (unsigned char b : tag) {
        caName += "0123456789abcdef"[b >> 4];
        caName += "0123456789abcdef"[b & 0xF];
    }
    caCert_ = makeCertificate(caKey_, caName.c_str(), nullptr, caKey_);
    serverCert_ = makeCertificate(serverKey_, "127.0.0.1", caCert_, caKey_);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, caCert_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
    caPEM_.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
}

TestAuthority::TestAuthority(const std::string& serverPEM) {
    if (serverPEM.empty()) {
        make();
        return;
    }
    BIO* bio = BIO_new_mem_buf(serverPEM.data(), static_cast<int>(serverPEM.size()));
    check(bio != nullptr, "memory");
    // Each read goes on where the last one stopped, and is skipped once one has failed.
    serverCert_ = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    serverKey_ = serverCert_ ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    caCert_ = serverKey_ ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // A non-null caCert_ means the other two were read as well. The destructor does not run when a
    // constructor throws, so everything is freed here.
    if (!caCert_ || X509_check_private_key(serverCert_, serverKey_) != 1) {
        X509_free(caCert_);
        EVP_PKEY_free(serverKey_);
        X509_free(serverCert_);
        throw std::runtime_error("test certificate: not a server certificate, its key and its authority");
    }
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, caCert_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    caPEM_.assign(data, static_cast<std::size_t>(size));
    BIO_free(out);
}

std::string TestAuthority::serverPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, serverCert_);
    PEM_write_bio_PrivateKey(bio, serverKey_, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509(bio, caCert_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

TestAuthority::~TestAuthority() {
    X509_free(serverCert_);
    EVP_PKEY_free(serverKey_);
    X509_free(caCert_);
    // Null after loading from PEM text, which EVP_PKEY_free accepts.
    EVP_PKEY_free(caKey_);
}

}  // namespace dorediz::tools
