// Talks to the station's REST interface. Every failure becomes an ApiError
// carrying the reply's own error text, so the page can show it as it is.
import { t } from "./i18n.js";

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

export async function request(method, path, body) {
  const init = { method, headers: {}, cache: "no-store" };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers["Content-Type"] = "application/json";
  }
  let reply;
  try {
    reply = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, t("err.network"));
  }
  const text = await reply.text();
  if (!reply.ok) throw new ApiError(reply.status, errorText(text, reply.status, reply.statusText));
  return text;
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
