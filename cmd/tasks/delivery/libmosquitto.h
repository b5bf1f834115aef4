#pragma once
// The MQTT client library, loaded when the MQTT output first connects
// (libmosquitto.cpp).

#include "base/errors/errors.h"

namespace apiserver::delivery {

errors::Status LoadMosquitto();

}  // namespace apiserver::delivery
