// Follows the station live over the WebSocket and shows its last message.
const link = document.getElementById("link");
const state = document.getElementById("state");
const reading = document.getElementById("reading");
const photo = document.getElementById("photo");

const fields = [
  ["barcode", "Barcode"],
  ["weight", "Weight, g"],
  ["long", "Length, mm"],
  ["width", "Width, mm"],
  ["height", "Height, mm"],
  ["mesuretime", "Measured"],
  ["deliveredto1c", "ERP"],
];

function show(message) {
  state.textContent = message.error ? `${message.state}: ${message.error}` : message.state || "idle";
  state.className = "state " + (message.error ? "bad" : "good");
  reading.replaceChildren();
  for (const [key, label] of fields) {
    if (message[key] === undefined || message[key] === "") continue;
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = message[key];
    reading.append(dt, dd);
  }
  if (message.photo) {
    photo.src = "/" + message.photo.replace(/^\.?\/+/, "") + "?t=" + Date.now();
    photo.hidden = false;
  }
}

function connect() {
  const ws = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws/notifier`);
  ws.onopen = () => {
    link.textContent = "online";
    link.className = "link on";
  };
  ws.onmessage = (event) => {
    try {
      show(JSON.parse(event.data));
    } catch {
      // A message that is not JSON is not ours to show.
    }
  };
  ws.onclose = () => {
    link.textContent = "offline";
    link.className = "link off";
    setTimeout(connect, 2000);
  };
}

connect();
