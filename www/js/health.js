// The station's health in one line: ERP, deliveries open, core, room for
// photos, time running.
import { t } from "./i18n.js";
import { timeText } from "./clock.js";

function bytes(n) {
  if (n < 0) return "?";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${v.toFixed(v < 10 && i > 0 ? 1 : 0)} ${units[i]}`;
}

function duration(seconds) {
  if (seconds < 3600) return t("health.minutes", { n: Math.floor(seconds / 60) });
  if (seconds < 86400) return t("health.hours", { n: Math.floor(seconds / 3600) });
  return t("health.days", { n: Math.floor(seconds / 86400) });
}

export function healthLine(s) {
  const erp = s.erp === "OK" ? t("health.erpOk", { time: timeText(s.erptime) }) : s.erp === "ERR"
    ? t("health.erpErr", { time: timeText(s.failingsince || s.erptime) }) : t("health.erpNone");
  const core = s.coreheardago < 0 ? t("health.coreNever") : t("health.core", { n: s.coreheardago });
  return [erp, t("health.pending", { n: s.pending }), core, t("health.disk", { free: bytes(s.diskfree) }),
    t("health.up", { time: duration(s.uptime) })].join(" · ");
}
