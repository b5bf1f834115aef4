#pragma once
// The MQTT output, through libmosquitto: each parcel's document to
// <prefix>/<station>/measurement at QoS 1 (a try counts as delivered once the
// broker acknowledges it), and the station's state retained at
// <prefix>/<station>/status, with a last will that says it is offline should
// the station vanish. User, password and TLS (the system's trusted
// certificates) are optional.
//
// Thread-safety: none; the MQTT sink's thread alone uses it (the sink's send
// and idle calls), so the client is never shared and needs no thread of its own.

#include "base/errors/errors.h"
#include "domain/outputs/outputs.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct mosquitto;

namespace apiserver::delivery {

class MqttLink {
 public:
  // The station's state for the retained status: what follows "online":true.
  using StatusFields = std::function<std::string()>;
  explicit MqttLink(StatusFields status);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Publishes payload to <prefix>/<station>/<leaf> at QoS 1 and waits for the
  // broker's acknowledgement; connects first with o's settings when not
  // connected with them.
  errors::Status Publish(const outputs::Outputs& o, std::string_view leaf, std::string_view payload);
  // Keeps the connection alive and the retained status current; connects
  // (at most every few seconds) while the output is enabled and unconnected.
  void Tend(const std::optional<outputs::Outputs>& enabled);
  // Says offline (retained) and disconnects.
  void Close();

  // libmosquitto's callbacks.
  void OnConnect(int rc);
  void OnPublish(int mid);

 private:
  errors::Status connect(const outputs::Outputs& o);
  errors::Status await(const std::function<bool()>& done, std::chrono::milliseconds limit);
  std::string topic(std::string_view leaf) const;
  std::string statusJson(bool online) const;

  StatusFields status_;
  struct mosquitto* client_ = nullptr;
  std::optional<outputs::Outputs> with_;  // the settings of the connection
  std::string station_;
  int connected_ = -1;  // the broker's answer to the connect: 0 accepted; -1 none yet
  std::set<int> acked_;
  std::string lastStatus_;
  std::chrono::steady_clock::time_point nextConnect_{};
};

}  // namespace apiserver::delivery
