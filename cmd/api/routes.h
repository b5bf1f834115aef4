#pragma once
// The REST interface under /api and the other routes with handlers. Each
// subject's file registers its own routes; app.cpp calls these in the order
// of the table, which is also its precedence.

#include "api/gate.h"
#include "api/guard.h"
#include "base/settings/settings.h"
#include "http/router.h"
#include "store/db/pool.h"
#include "tasks/core/exchange.h"
#include "tasks/hub/hub.h"
#include "tasks/livesettings/livesettings.h"
#include "tasks/parts/parts.h"

#include <memory>
#include <string>

namespace apiserver::api {

// core: the queue of requests that wait on the measuring core, shared by
// measurement and calibration on demand.
void RegisterMeasurement(http::Router& router, parts::Parts& station, const std::shared_ptr<Gate>& core);
void RegisterExport(http::Router& router, db::Pool& pool, const settings::TomlAppConfig& config);
void RegisterNetworkMode(http::Router& router, db::Pool& pool);
void RegisterCalibration(http::Router& router, db::Pool& pool, core::Exchange& exchange,
                         livesettings::LiveSettings& live, const std::string& timeLayout,
                         const std::shared_ptr<Gate>& core);
void RegisterConfiguration(http::Router& router, db::Pool& pool, livesettings::LiveSettings& live,
                           const std::string& timeLayout);
void RegisterUpdate(http::Router& router, parts::Parts& station);
void RegisterPowerOff(http::Router& router, parts::Parts& station);
void RegisterIntegration(http::Router& router, db::Pool& pool, livesettings::LiveSettings& live);
void RegisterIntegrationTest(http::Router& router, db::Pool& pool, httpclient::Client& client,
                             const livesettings::LiveSettings& live);
void RegisterNetwork(http::Router& router, db::Pool& pool, const std::string& nmcli);
void RegisterOpenApi(http::Router& router);
void RegisterHistory(http::Router& router, db::Pool& pool);
void RegisterChanges(http::Router& router, db::Pool& pool);
void RegisterStatus(http::Router& router, parts::Parts& station);
void RegisterOutputs(http::Router& router, db::Pool& pool, delivery::Sinks& sinks);
// POST /api/mesure/:id/resend?sink=webhook|mqtt: the record is owed to the sink again.
void ResendToSink(http::Context& ctx, db::Pool& pool, delivery::Sinks& sinks, std::string_view sink);
void RegisterSession(http::Router& router, Guard& guard);
void RegisterMetrics(http::Router& router, parts::Parts& station);
void RegisterMeasurementSocket(http::Router& router, hub::Hub& hub);

}  // namespace apiserver::api
