// Files the station makes, saved under a name that says which station and
// which days they hold; the station's own reply names every file the same.
import { h } from "./dom.js";
import { ApiError, errorText } from "./api.js";
import { t } from "./i18n.js";
import { lastStatus } from "./status.js";
import { isoDay } from "./dates.js";

// The station's name, or its address until the station tells it.
export function stationName() {
  const name = lastStatus()?.station || location.hostname || "station";
  return name.replace(/[^\p{L}\p{N}._-]+/gu, "-").replace(/^-+|-+$/g, "") || "station";
}

// "front-hall-measurements-2026-12-01_2026-12-15.csv"; a range open at its
// start reads from "all", one open at its end up to today.
export function exportName(station, what, from, to, extension, today = isoDay(new Date())) {
  return `${station}-${what}-${from || "all"}_${to || today}.${extension}`;
}

export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = h("a", { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Fetched first, so the name given here is the one the file is saved under.
export async function saveFrom(path, name) {
  const reply = await fetch(path, { cache: "no-store" }).catch(() => null);
  if (!reply) throw new ApiError(0, t("err.network"));
  if (!reply.ok) throw new ApiError(reply.status, errorText(await reply.text(), reply.status, reply.statusText));
  saveBlob(await reply.blob(), name);
}
