// libmosquitto, loaded when the MQTT output first connects (see
// base/support/lazylibrary.h): the functions the output calls, forwarded to
// libmosquitto.so.1. At start it would bring OpenSSL with it.

#include "tasks/delivery/libmosquitto.h"

#include "base/support/lazylibrary.h"

#include <mosquitto.h>

namespace apiserver::delivery {

namespace {
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): see lazylibrary.h
support::LazyLibrary libmosquitto("libmosquitto.so.1", "mosquitto_lib_init");
}  // namespace

// MqttLink::connect calls this on each connect, before it makes a client, because the functions
// forwarded below go through the library object loaded here. A failure comes back as a Status, and
// that connect is given up with no client made; the next connect asks again.
errors::Status LoadMosquitto() { return libmosquitto.Load(); }

}  // namespace apiserver::delivery

// NOLINTBEGIN(readability-identifier-naming,readability-inconsistent-declaration-parameter-name): the library's names
#define FORWARD(ret, name, params, args) APISERVER_FORWARD(apiserver::delivery::libmosquitto, ret, name, params, args)
using Callback = void (*)(mosquitto*, void*, int);
using PasswordCallback = int (*)(char*, int, int, void*);
FORWARD(const char*, mosquitto_connack_string, (int code), (code))
FORWARD(int, mosquitto_connect_async, (mosquitto * m, const char* host, int port, int keepalive),
        (m, host, port, keepalive))
FORWARD(void, mosquitto_connect_callback_set, (mosquitto * m, Callback on), (m, on))
FORWARD(void, mosquitto_destroy, (mosquitto * m), (m))
FORWARD(int, mosquitto_disconnect, (mosquitto * m), (m))
FORWARD(int, mosquitto_loop, (mosquitto * m, int timeout, int most), (m, timeout, most))
FORWARD(mosquitto*, mosquitto_new, (const char* id, bool clean, void* obj), (id, clean, obj))
FORWARD(int, mosquitto_publish,
        (mosquitto * m, int* mid, const char* topic, int length, const void* payload, int qos, bool retain),
        (m, mid, topic, length, payload, qos, retain))
FORWARD(void, mosquitto_publish_callback_set, (mosquitto * m, Callback on), (m, on))
FORWARD(const char*, mosquitto_strerror, (int code), (code))
FORWARD(int, mosquitto_tls_set,
        (mosquitto * m, const char* cafile, const char* capath, const char* certfile, const char* keyfile,
         PasswordCallback password),
        (m, cafile, capath, certfile, keyfile, password))
FORWARD(int, mosquitto_username_pw_set, (mosquitto * m, const char* user, const char* password), (m, user, password))
FORWARD(int, mosquitto_will_set,
        (mosquitto * m, const char* topic, int length, const void* payload, int qos, bool retain),
        (m, topic, length, payload, qos, retain))
#undef FORWARD
// NOLINTEND(readability-identifier-naming,readability-inconsistent-declaration-parameter-name)
