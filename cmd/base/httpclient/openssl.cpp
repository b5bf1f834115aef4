// OpenSSL, loaded at the first https request (see base/support/lazylibrary.h):
// the functions the TLS side and Asio's TLS stream call, forwarded to
// libssl.so.3 and, through it, libcrypto.so.3.

#include "base/httpclient/target.h"
#include "base/support/lazylibrary.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace apiserver::httpclient {

namespace {
// The one library object of this file: LoadOpenSsl loads it and the forwarders below call through
// it, so both must name the same object. They stand outside the namespace and therefore spell out
// its full path. The 3 in the file name goes with the signatures below: SSL_CTX_set_options, for
// one, takes a uint64_t in OpenSSL 3 but took an unsigned long in 1.1.
support::LazyLibrary libssl(
    "libssl.so.3");  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): see lazylibrary.h
}  // namespace

// Client::Send calls this before each https hop, and before tls() makes the TLS side, so that the
// library is there when the first forwarder runs. It must therefore bear being called again and
// again. An error comes back as a value, which Send turns into a Transport failure with "tls: " in
// front; plain http never gets here.
errors::Status LoadOpenSsl() { return libssl.Load(); }

}  // namespace apiserver::httpclient

// NOLINTBEGIN(readability-identifier-naming,readability-inconsistent-declaration-parameter-name): the library's names
#define FORWARD(ret, name, params, args) APISERVER_FORWARD(apiserver::httpclient::libssl, ret, name, params, args)
// Each entry gives the return type, the name, the parameters as declared and the same parameters
// as passed on. Types must match the OpenSSL headers, since C++ would take other parameters for
// another function. Some calls in the sources are macros and show up here under the function they
// expand to: SSL_set_tlsext_host_name becomes SSL_ctrl, and OPENSSL_free becomes CRYPTO_free with
// file and line. When TLS code starts to use a further OpenSSL function, look up what it expands
// to and add that here.
FORWARD(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
FORWARD(size_t, BIO_ctrl_pending, (BIO * b), (b))
FORWARD(int, BIO_free, (BIO * a), (a))
FORWARD(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
        (bio1, writebuf1, bio2, writebuf2))
FORWARD(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
FORWARD(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
FORWARD(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
FORWARD(void, ERR_clear_error, (void), ())
FORWARD(unsigned long, ERR_get_error, (void), ())
FORWARD(const char*, ERR_lib_error_string, (unsigned long e), (e))
FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
FORWARD(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))
FORWARD(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int idx, void* data), (ctx, idx, data))
FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
FORWARD(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
FORWARD(int, SSL_accept, (SSL * s), (s))
FORWARD(int, SSL_connect, (SSL * s), (s))
FORWARD(long, SSL_ctrl, (SSL * s, int cmd, long larg, void* parg), (s, cmd, larg, parg))
FORWARD(void, SSL_free, (SSL * s), (s))
FORWARD(int, SSL_get_error, (const SSL* s, int ret), (s, ret))
FORWARD(void*, SSL_get_ex_data, (const SSL* s, int idx), (s, idx))
FORWARD(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
FORWARD(int, SSL_get_shutdown, (const SSL* s), (s))
FORWARD(SSL_verify_cb, SSL_get_verify_callback, (const SSL* s), (s))
FORWARD(int, SSL_get_verify_mode, (const SSL* s), (s))
FORWARD(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
FORWARD(int, SSL_read, (SSL * s, void* buf, int num), (s, buf, num))
FORWARD(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
FORWARD(int, SSL_set_ex_data, (SSL * s, int idx, void* data), (s, idx, data))
FORWARD(void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb callback), (s, mode, callback))
FORWARD(int, SSL_write, (SSL * s, const void* buf, int num), (s, buf, num))
FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
// Named, though never called, by the constructor of Asio's context where it is not optimised away.
FORWARD(const SSL_METHOD*, TLS_method, (void), ())
FORWARD(const SSL_METHOD*, TLS_server_method, (void), ())
FORWARD(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))
FORWARD(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx))
FORWARD(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))
FORWARD(int, X509_check_host, (X509 * x, const char* chk, size_t chklen, unsigned int flags, char** peername),
        (x, chk, chklen, flags, peername))
FORWARD(int, X509_check_ip_asc, (X509 * x, const char* ipasc, unsigned int flags), (x, ipasc, flags))
#undef FORWARD
// NOLINTEND(readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
