#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace dorediz::tools {

// A certificate authority made on the spot, and one server certificate it signed for
// 127.0.0.1 and localhost. Only a process that chooses to trust `caPEM()` trusts it.
class TestAuthority {
  public:
    TestAuthority();
    // One made by another process (its `serverPEM()`): stand-ins started together serve with
    // one authority their client trusts before any of them is up. Throws std::runtime_error
    // for text that does not hold it; empty text makes a fresh one.
    explicit TestAuthority(const std::string& serverPEM);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& caPEM() const { return caPEM_; }
    // The server certificate, its key and the authority's certificate, for another process
    // to serve with (a secret: its key is in it).
    std::string serverPEM() const;
    // Owned here; handed to the TLS server, which copies what it needs.
    X509* serverCertificate() const { return serverCert_; }
    EVP_PKEY* serverKey() const { return serverKey_; }

  private:
    void make();

    EVP_PKEY* caKey_ = nullptr;
    X509* caCert_ = nullptr;
    EVP_PKEY* serverKey_ = nullptr;
    X509* serverCert_ = nullptr;
    std::string caPEM_;
};

}  // namespace dorediz::tools
