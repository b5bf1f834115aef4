// One WebSocket to /ws/notifier for the whole page, reopened by itself after
// any loss, with growing pauses so a station that is restarting is not hammered.

const messageListeners = new Set();
const linkListeners = new Set();
let link = "connecting";
let socket = null;
let pause = 500;
let last = null;

export const linkState = () => link;
export const lastMessage = () => last;

export function onMessage(fn) {
  messageListeners.add(fn);
  return () => messageListeners.delete(fn);
}

export function onLink(fn) {
  linkListeners.add(fn);
  fn(link);
  return () => linkListeners.delete(fn);
}

function setLink(state) {
  link = state;
  for (const fn of linkListeners) fn(state);
}

export function startNotifier() {
  if (socket) return;
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  socket = new WebSocket(`${scheme}://${location.host}/ws/notifier`);
  socket.onopen = () => {
    pause = 500;
    setLink("online");
  };
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch {
      return; // Not a station message.
    }
    if (!message || typeof message !== "object") return;
    last = message;
    for (const fn of messageListeners) fn(message);
  };
  socket.onclose = () => {
    socket = null;
    last = null;
    setLink("offline");
    setTimeout(startNotifier, pause);
    pause = Math.min(pause * 2, 5000);
  };
}
