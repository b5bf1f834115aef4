// Talks to the station's REST interface. Every failure becomes an ApiError
// carrying the reply's own error text, so the page can show it as it is.
import { t } from "./i18n.js";
import { askPin } from "./pin.js";

// The station's reply when an action needs its PIN.
const PIN_NEEDED = "station PIN required";

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The station answers failures as {"error_field_name":["text"]}, as a plain
// text, or (validation) with other keys holding lists of texts.
export function errorText(body, status, statusText) {
  const text = (body || "").trim();
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === "object") {
      const parts = Object.values(parsed).flat().filter((v) => typeof v === "string" && v !== "");
      if (parts.length) return parts.join("; ");
    }
  } catch {
    // Not JSON: the text itself is the message.
  }
  if (text) return text.length > 300 ? text.slice(0, 300) + "…" : text;
  return `HTTP ${status} ${statusText || ""}`.trim();
}

// Sends one PIN to open a session: { ok } or what to tell the operator and
// how long the station compares no PIN (its Retry-After, answered at once).
async function tryPin(pin) {
  let reply;
  try {
    reply = await fetch("/api/session", {
      method: "POST", cache: "no-store", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ pin }),
    });
  } catch {
    return { problem: t("err.network"), wait: 0 };
  }
  const text = await reply.text();
  if (reply.ok) return { ok: true };
  const wait = Number(reply.headers.get("Retry-After")) || 0;
  if (reply.status === 401) {
    return { wait, problem: (left) => (left > 0 ? t("pin.wrongWait", { seconds: left }) : t("pin.wrong")) };
  }
  if (reply.status === 429) {
    return { wait, problem: (left) => (left > 0 ? t("pin.locked", { seconds: left }) : t("pin.again")) };
  }
  return { wait: 0, problem: errorText(text, reply.status, reply.statusText) };
}

// Asks for the PIN until the station opens a session (true) or the operator
// gives up (false).
const openSession = () => askPin(tryPin);

// One prompt for every request that meets the PIN at the same time.
let opening = null;
function sessionOpened() {
  if (!opening) opening = openSession().finally(() => { opening = null; });
  return opening;
}

export async function request(method, path, body) {
  const init = { method, headers: {}, cache: "no-store" };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers["Content-Type"] = "application/json";
  }
  for (let attempt = 0; ; attempt++) {
    let reply;
    try {
      reply = await fetch(path, init);
    } catch (e) {
      throw new ApiError(0, t("err.network"));
    }
    const text = await reply.text();
    if (reply.status === 401 && text.trim() === PIN_NEEDED) {
      // With a session open the request goes again, as it was.
      if (attempt < 3 && await sessionOpened()) continue;
      throw new ApiError(401, t("pin.required"));
    }
    if (!reply.ok) throw new ApiError(reply.status, errorText(text, reply.status, reply.statusText));
    return text;
  }
}

export async function requestJSON(method, path, body) {
  const text = await request(method, path, body);
  if (text.trim() === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(200, `${t("err.badReply")}: ${text.slice(0, 200)}`);
  }
}

export const getJSON = (path) => requestJSON("GET", path);
export const postJSON = (path, body) => requestJSON("POST", path, body);
