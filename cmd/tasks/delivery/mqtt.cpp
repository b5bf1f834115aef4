/*
 * Keeps one connection to the MQTT broker and drives libmosquitto by hand, with no network thread.
 * The broker's answers are taken in while await or Tend runs mosquitto_loop, and the callbacks run
 * inside that call, so connected_ and acked_ need no lock. Publish and Tend connect when there is
 * no client or the settings of the link have changed. When the loop or a publish wait fails they
 * destroy the client and clear with_, and the next call starts afresh.
 */
#include "tasks/delivery/mqtt.h"

#include "base/logging/log.h"
#include "tasks/delivery/libmosquitto.h"

#include <mosquitto.h>

#include <string>
#include <utility>

namespace apiserver::delivery {

namespace {

// Applied to the connect and to the acknowledgement separately: a Publish that has to connect
// first can spend about 20 seconds in the two waits.
constexpr std::chrono::seconds kAnswerLimit{10};
constexpr std::chrono::seconds kReconnectPause{5};
constexpr int kKeepAlive = 30;

std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // Raw control characters are not allowed in a JSON string, so they are dropped. The cast
    // matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and be dropped
    // too.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

// The station's name counts because it is part of the topics and the client id. A change to any
// other output setting leaves the connection up.
bool sameLink(const outputs::Outputs& a, const outputs::Outputs& b) {
  return a.MqttHost == b.MqttHost && a.MqttPort == b.MqttPort && a.MqttPrefix == b.MqttPrefix &&
         a.MqttUser == b.MqttUser && a.MqttPassword == b.MqttPassword && a.MqttTls == b.MqttTls &&
         outputs::StationName(a) == outputs::StationName(b);
}

}  // namespace

MqttLink::MqttLink(StatusFields status) : status_(std::move(status)) {}

MqttLink::~MqttLink() { Close(); }

std::string MqttLink::topic(std::string_view leaf) const {
  return with_->MqttPrefix + "/" + station_ + "/" + std::string(leaf);
}

std::string MqttLink::statusJson(bool online) const {
  std::string out = std::string("{\"online\":") + (online ? "true" : "false") + ",\"station\":" + jsonText(station_);
  if (online && status_) {
    std::string more = status_();
    if (!more.empty()) out += "," + more;
  }
  return out + "}";
}

void MqttLink::OnConnect(int rc) { connected_ = rc; }
void MqttLink::OnPublish(int mid) { acked_.insert(mid); }

// The condition is tested before the clock, so an answer that came in during the last loop still
// counts. Each loop waits up to 100 ms, which is how far the limit can be overrun. On an error the
// client is left as it is: dropping it is the caller's part.
errors::Status MqttLink::await(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return errors::Fail("the MQTT broker did not answer in time");
    int rc = mosquitto_loop(client_, 100, 1);
    if (rc != MOSQ_ERR_SUCCESS) return errors::Fail(std::string("MQTT: ") + mosquitto_strerror(rc));
  }
  return {};
}

errors::Status MqttLink::connect(const outputs::Outputs& o) {
  // Has to come before with_ and station_ are overwritten: the offline status then goes to the old
  // topic, where the retained "online" stands.
  Close();
  if (auto loaded = LoadMosquitto(); !loaded) return errors::Fail("MQTT: " + loaded.error().text);
  with_ = o;
  station_ = outputs::StationName(o);
  connected_ = -1;
  acked_.clear();
  lastStatus_.clear();
  // The link itself is the client's user object, which the callbacks below get back as self; plain
  // C function pointers cannot capture it.
  client_ = mosquitto_new(("station-" + station_).c_str(), true, this);
  if (client_ == nullptr) return errors::Fail("MQTT: no client");
  mosquitto_connect_callback_set(
      client_, [](struct mosquitto*, void* self, int rc) { static_cast<MqttLink*>(self)->OnConnect(rc); });
  mosquitto_publish_callback_set(
      client_, [](struct mosquitto*, void* self, int mid) { static_cast<MqttLink*>(self)->OnPublish(mid); });
  auto failed = [&](std::string text) {
    mosquitto_destroy(client_);
    client_ = nullptr;
    with_.reset();
    return errors::Fail(std::move(text));
  };
  if (!o.MqttUser.empty()) mosquitto_username_pw_set(client_, o.MqttUser.c_str(), o.MqttPassword.c_str());
  if (o.MqttTls) {
    if (int rc = mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
        rc != MOSQ_ERR_SUCCESS)
      return failed(std::string("MQTT TLS: ") + mosquitto_strerror(rc));
  }
  const std::string offline = statusJson(false);
  // libmosquitto takes the will only before the connect, as it travels in the connect request.
  mosquitto_will_set(client_, topic("status").c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
  // Asynchronous: the TCP connect does not block, so an unreachable broker
  // holds the courier's thread (and a stop) for kAnswerLimit at most, not for
  // the system's connect timeout. The name lookup is still the system's.
  if (int rc = mosquitto_connect_async(client_, o.MqttHost.c_str(), static_cast<int>(o.MqttPort), kKeepAlive);
      rc != MOSQ_ERR_SUCCESS)
    return failed(std::string("MQTT connect: ") + mosquitto_strerror(rc));
  // Any answer ends the wait, a refusal too: -1 keeps waiting, 0 goes on, and 5 (not authorized)
  // stops here at once and fails on the next check.
  if (auto answered = await([&] { return connected_ >= 0; }, kAnswerLimit); !answered)
    return failed(answered.error().text);
  if (connected_ != 0) return failed(std::string("MQTT connect: ") + mosquitto_connack_string(connected_));
  logging::Println("MQTT: connected to", o.MqttHost, o.MqttPort);
  return {};
}

errors::Status MqttLink::Publish(const outputs::Outputs& o, std::string_view leaf, std::string_view payload) {
  if (client_ == nullptr || !with_ || !sameLink(*with_, o)) {
    if (auto c = connect(o); !c) return c;
  }
  int mid = 0;
  int rc =
      mosquitto_publish(client_, &mid, topic(leaf).c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
  errors::Status sent;
  if (rc != MOSQ_ERR_SUCCESS)
    sent = errors::Fail(std::string("MQTT publish: ") + mosquitto_strerror(rc));
  else
    sent = await([&] { return acked_.contains(mid); }, kAnswerLimit);
  if (!sent) {
    // Starting afresh drops whatever the client still holds, so a message
    // given up on here is not also sent later behind the records after it.
    mosquitto_destroy(client_);
    client_ = nullptr;
    with_.reset();
    return sent;
  }
  // Message ids come round again; one left in the set would make a later message with that id look
  // acknowledged.
  acked_.erase(mid);
  return {};
}

void MqttLink::Tend(const std::optional<outputs::Outputs>& enabled) {
  if (!enabled) {
    Close();
    return;
  }
  if (client_ == nullptr || !with_ || !sameLink(*with_, *enabled)) {
    // Counted from the start of an attempt: after one at 0 s, calls before 5 s return here.
    // Publish does not heed this pause.
    if (std::chrono::steady_clock::now() < nextConnect_) return;
    nextConnect_ = std::chrono::steady_clock::now() + kReconnectPause;
    if (auto c = connect(*enabled); !c) {
      logging::Error(c.error().text);
      return;
    }
  }
  if (int rc = mosquitto_loop(client_, 0, 1); rc != MOSQ_ERR_SUCCESS) {
    logging::Error("MQTT:", mosquitto_strerror(rc));
    mosquitto_destroy(client_);
    client_ = nullptr;
    with_.reset();
    return;
  }
  // connect clears lastStatus_, so the first call on a new connection publishes the status. It is
  // remembered only once the client accepts the message; otherwise the next call tries again.
  std::string status = statusJson(true);
  if (status == lastStatus_) return;
  if (mosquitto_publish(client_, nullptr, topic("status").c_str(), static_cast<int>(status.size()), status.data(), 1,
                        true) == MOSQ_ERR_SUCCESS)
    lastStatus_ = std::move(status);
}

void MqttLink::Close() {
  if (client_ == nullptr) return;
  // Only a link the broker accepted has an online status to take back. The wait for the
  // acknowledgement is short and its result ignored, since the client is destroyed either way.
  if (with_ && connected_ == 0) {
    // A clean disconnect sends no will: the station says it itself.
    const std::string offline = statusJson(false);
    int mid = 0;
    if (mosquitto_publish(client_, &mid, topic("status").c_str(), static_cast<int>(offline.size()), offline.data(), 1,
                          true) == MOSQ_ERR_SUCCESS)
      (void)await([&] { return acked_.contains(mid); }, std::chrono::seconds(2));
    mosquitto_disconnect(client_);
  }
  mosquitto_destroy(client_);
  client_ = nullptr;
  with_.reset();
}

}  // namespace apiserver::delivery
