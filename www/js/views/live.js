// The station's own screen: what it is doing now, in the colour of its
// lights and readable from two metres, the last measurement with its photo,
// and the station's health.
import { h, busy, checkbox } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { onMessage, onLink, lastMessage, linkState } from "../notifier.js";
import { configuration } from "../config.js";
import { showError, showInfo } from "../notices.js";
import { measurementDetails, photoURL } from "../measurement.js";
import { number, weightText, lengthText, volumeText } from "../units.js";
import { healthLine } from "../health.js";
import { friendly } from "../errors.js";

// The lights are green for these states and red for every other.
const greenStates = new Set(["idle", "measure"]);

// Each state its own shade, so ready and measured, and each kind of fault,
// tell apart at a glance; the lights' colour stays in the class too.
export function toneOf(key) {
  if (key === "idle") return "ready";
  if (key === "measure" || key === "measure.waiting") return "measured";
  if (key === "measure_error.barcode") return "barcode";
  if (key === "measure_error.hand") return "hand";
  if (key.startsWith("server_error")) return "fault";
  return "unknown";
}

function stateTexts(message) {
  if (!message) return { key: "waiting", title: t("state.waiting"), hint: "" };
  // A parcel measured while the database was busy: kept, and stored once it frees.
  const key = message.error ? `${message.state}.${message.error}`
    : message.waiting === "storage" ? `${message.state}.waiting` : message.state;
  const title = t(`state.${key}`, null, "");
  if (!title) return { key, title: [message.state, message.error].filter(Boolean).join(": "), hint: "" };
  let hint = t(`hint.${key}`, null, "");
  if (key === "idle" && configuration().usescanner) hint = t("hint.idle.scanner");
  return { key, title, hint };
}

// A short tone when the station turns to a fault, for an operator who is not looking.
let audio = null;
function beep() {
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 880;
    gain.gain.value = 0.2;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.25);
  } catch {
    // No sound on this device.
  }
}

export function mount(root) {
  const title = h("p", { class: "state-title", id: "state-title" });
  const hint = h("p", { class: "state-hint", id: "state-hint" });
  const figures = h("div", { class: "figures", id: "state-figures", hidden: true });
  const panel = h("section", { class: "state-panel grey tone-waiting", id: "state-panel", "aria-live": "polite" },
    title, figures, hint);
  const photo = h("img", { class: "photo", id: "last-photo", alt: t("live.photo"), hidden: true });
  const noPhoto = h("p", { class: "muted", id: "no-photo" }, t("live.noPhoto"));
  const details = h("div", { id: "last-details" }, h("p", { class: "muted" }, t("live.none")));
  const measureButton = h("button", { type: "button", class: "primary big", id: "measure-now" }, t("live.measureNow"));
  const sound = checkbox(t("live.sound"), localStorage.getItem("station.sound") === "1", { id: "sound-on" });
  sound.input.addEventListener("change", () => localStorage.setItem("station.sound", sound.input.checked ? "1" : "0"));
  const banner = h("a", { class: "banner", id: "erp-banner", href: "#/history/notdelivered", hidden: true });
  const health = h("p", { class: "health muted", id: "health" });
  const last = h("section", { class: "card last" },
    h("h2", {}, t("live.last")),
    h("div", { class: "last-body" }, h("div", { class: "photo-box" }, photo, noPhoto), details));
  root.append(banner, h("div", { class: "live" }, panel, h("div", { class: "actions" }, measureButton, sound.el), last),
    health);

  let shownId = null;
  let shownPhoto = null;
  let lastTone = "";

  function showFigures(record) {
    const long = number(record.long);
    const width = number(record.width);
    const height = number(record.height);
    figures.replaceChildren(
      h("span", { class: "figure weight", dataset: { field: "weight" } }, weightText(number(record.weight))),
      h("span", { class: "figure sizes", dataset: { field: "sizes" } },
        `${lengthText(long)} × ${lengthText(width)} × ${lengthText(height)}`),
      h("span", { class: "figure volume", dataset: { field: "volume" } }, volumeText(long, width, height)));
    figures.hidden = false;
  }

  function showState(message, linkDown) {
    const texts = linkDown ? { key: "offline", title: t("state.offline"), hint: t("hint.offline") } : stateTexts(message);
    const colour = linkDown || !message ? "grey" : greenStates.has(message.state) ? "green" : "red";
    const tone = linkDown ? "offline" : message ? toneOf(texts.key) : "waiting";
    panel.className = `state-panel ${colour} tone-${tone}`;
    panel.dataset.state = texts.key;
    title.textContent = texts.title;
    hint.textContent = texts.hint;
    if (message && message.state === "measure" && !linkDown) showFigures(message);
    else figures.hidden = true;
    if (sound.input.checked && colour === "red" && tone !== lastTone) beep();
    lastTone = tone;
    measureButton.disabled = linkDown;
    measureButton.title = linkDown ? t("live.offlineHint") : "";
  }

  function showMeasurement(record) {
    details.replaceChildren(measurementDetails(record, configuration().ShowWeightScale));
    const url = photoURL(record.photo);
    // Repeats of the same measurement keep the picture instead of reloading it.
    if (url && (record.id !== shownId || url !== shownPhoto)) {
      photo.src = `${url}?v=${record.id || Date.now()}`;
      photo.hidden = false;
      noPhoto.hidden = true;
    } else if (!url) {
      photo.hidden = true;
      photo.removeAttribute("src");
      // A measurement of the station without a photo: the core's was missing or cut short;
      // or one waiting to be stored, whose photo is filed with it.
      noPhoto.textContent = t(record.waiting === "storage" ? "live.photoWaiting"
        : record.id ? "live.photoNotWhole" : "live.noPhoto");
      noPhoto.hidden = false;
    }
    shownId = record.id;
    shownPhoto = url;
  }

  let linkDown = linkState() === "offline";
  // The station sends its latest state to a new connection at once; until
  // then, what this page already had.
  showState(lastMessage(), linkDown);
  if (lastMessage()?.state === "measure") showMeasurement(lastMessage());
  const offMessage = onMessage((message) => {
    showState(message, false);
    if (message.state === "measure") showMeasurement(message);
  });
  const offLink = onLink((state) => {
    linkDown = state === "offline";
    showState(lastMessage(), linkDown);
  });

  // Until the station says more, the newest stored measurement is the last one.
  getJSON("/api/mesurelast").then(
    (record) => shownId === null && record.id && showMeasurement(record),
    (error) => {
      if (error.message.trim() !== "record not found") showError(t("live.lastFailed"), error);
    });

  async function checkHealth() {
    let status;
    try {
      status = await getJSON("/api/status");
    } catch {
      health.textContent = "";
      return;
    }
    health.textContent = healthLine(status);
    const down = status.erp === "ERR";
    banner.hidden = !down;
    banner.textContent = down ? t("live.erpDown", { n: status.pending }) : "";
  }
  checkHealth();
  const healthTimer = setInterval(checkHealth, 15000);

  measureButton.addEventListener("click", () => busy(measureButton, t("live.measuring"), async () => {
    let taken;
    try {
      taken = await getJSON("/api/mesuretrigger");
    } catch (error) {
      // The station says only "Mesure error"; the usual reasons are the operator's to fix.
      const hint = t(configuration().usescanner ? "live.measureHint.scanner" : "live.measureHint");
      showError(t("live.measureFailed"), `${friendly(error)} ${hint}`);
      return;
    }
    try {
      const stored = await postJSON("/api/mesure", taken);
      showMeasurement(stored);
      showInfo(t("live.measureStored", { id: stored.id }));
    } catch (error) {
      showError(t("live.saveFailed"), error);
    }
  }).finally(() => { measureButton.disabled = linkState() === "offline"; }));

  return () => {
    offMessage();
    offLink();
    clearInterval(healthTimer);
  };
}
