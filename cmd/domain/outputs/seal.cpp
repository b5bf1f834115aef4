/*
 * Keeps the key file and turns secrets into storable text and back. Seal and Unseal share one
 * layout, the nonce followed by the authenticated ciphertext, so they must change together. Both
 * hand libsodium a bare pointer to the key, so it must be as long as LoadOrMakeKey makes it.
 */
#include "domain/outputs/seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace apiserver::outputs {

namespace {

constexpr std::string_view kSealed = "sealed:";

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

errors::Result<std::string> LoadOrMakeKey(const std::string& path) {
  // Only a negative result is a failure: libsodium gives 1 when it was already started.
  if (sodium_init() < 0) return errors::Fail("the secrets' key: libsodium did not start");
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    auto got = ::read(fd, key.data(), key.size());
    ::close(fd);
    // A short file is refused, not replaced: a new key would open nothing sealed under the old
    // one.
    if (got != static_cast<ssize_t>(key.size())) return errors::Fail("the secrets' key is not whole: " + path);
    return key;
  }
  randombytes_buf(key.data(), key.size());
  // O_EXCL: of two starts at once, one makes it and the other reads it.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return LoadOrMakeKey(path);
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file left here would be refused as not whole at the next start.
  if (!written) {
    ::unlink(path.c_str());
    return errors::Fail("the secrets' key cannot be written: " + path);
  }
  return key;
}

std::string Seal(std::string_view key, std::string_view plain) {
  if (plain.empty()) return {};
  // 24 bytes of nonce, 16 of tag, then the text: an 8-byte secret makes 48 bytes, which is 64
  // Base64 characters.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  // Drawn anew each time, since a nonce must not serve twice under one key; equal secrets
  // therefore give different texts.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes(plain), plain.size(), nonce, bytes(key));
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return std::string(kSealed) + text;
}

errors::Result<std::string> Unseal(std::string_view key, std::string_view sealed) {
  if (sealed.empty()) return std::string();
  if (!sealed.starts_with(kSealed)) return errors::Fail("a stored secret is not sealed");
  sealed.remove_prefix(kSealed.size());
  // Base64 decodes to fewer bytes than it has characters, so this is room enough.
  std::vector<unsigned char> box(sealed.size());
  std::size_t length = 0;
  if (sodium_base642bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return errors::Fail("a stored secret is damaged");
  const unsigned char* nonce = box.data();
  // The length check above keeps this and the next subtraction from wrapping: 48 bytes leave 24
  // here and 8 of plain text.
  const std::size_t cipher = length - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 cipher, nonce, bytes(key)) != 0)
    return errors::Fail("a stored secret does not open with the station's key");
  return plain;
}

}  // namespace apiserver::outputs
