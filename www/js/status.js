// The station's delivery and health state for the whole page: pushed over
// /ws/status as it changes, or, from a station without that socket, asked of
// /api/status every few seconds. Every view listens here, so the page asks once.
import { onLink } from "./notifier.js";

const listeners = new Set();
let last = null;
let socket = null;
let pushed = false;
let pollTimer = null;
let asking = false;
const pollEvery = 5000;

export const lastStatus = () => last;

export function onStatus(fn) {
  listeners.add(fn);
  if (last) fn(last);
  return () => listeners.delete(fn);
}

function publish(status) {
  if (!status || typeof status !== "object") return;
  last = status;
  for (const fn of listeners) fn(status);
}

async function ask() {
  if (asking) return;
  asking = true;
  try {
    const reply = await fetch("/api/status", { cache: "no-store" });
    if (reply.ok) publish(await reply.json());
  } catch {
    // Offline: the link says so; the next turn asks again.
  } finally {
    asking = false;
  }
}

function poll() {
  if (pollTimer) return;
  ask();
  pollTimer = setInterval(ask, pollEvery);
}

function stopPolling() {
  clearInterval(pollTimer);
  pollTimer = null;
}

function open() {
  if (socket) return;
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  let opened = false;
  socket = new WebSocket(`${scheme}://${location.host}/ws/status`);
  socket.onopen = () => {
    opened = true;
    pushed = true;
    stopPolling();
  };
  socket.onmessage = (event) => {
    try {
      publish(JSON.parse(event.data));
    } catch {
      // Not a status document.
    }
  };
  socket.onclose = () => {
    socket = null;
    // A station without the socket: asked instead, for as long as the page lives.
    if (!opened && !pushed) poll();
  };
}

// Opened with the live link, and again whenever the station comes back.
export function startStatus() {
  onLink((state) => {
    if (state !== "online") return;
    if (pushed || !pollTimer) open();
    if (pollTimer) ask();
  });
}

// Delivery state in one word, also from a station that reports only `erp`.
export function erpState(status) {
  if (!status) return "";
  if (typeof status.erpstate === "string") return status.erpstate;
  // Such a station cannot tell a backlog from records never meant to be sent.
  if (status.erp === "ERR") return "failing";
  if (status.erp === "OK") return "ok";
  return "";
}
